/*
 * Appends milliseconds as seconds: the whole part, then, only when milliseconds remain, a point
 * and the fraction's digits up to its last non-zero one.
 */
#pragma once

#include <charconv>

#include "support/fixed_text.h"

namespace voka {

// A wait in milliseconds as a reader counts it in seconds: "5", "0.4", "2.25".
template <std::size_t capacity>
void append_seconds(FixedText<capacity>& text, unsigned milliseconds) {
    char digits[16];
    char* end = std::to_chars(digits, digits + sizeof digits, milliseconds / 1000).ptr;
    if (unsigned fraction = milliseconds % 1000; fraction != 0) {
        *end++ = '.';
        // A remainder of 5 yields the digits 0, 0 and 5: "0.005".
        for (unsigned unit = 100; fraction != 0; unit /= 10) {
            *end++ = static_cast<char>('0' + fraction / unit);
            fraction %= unit;
        }
    }
    text.append(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

}  // namespace voka
