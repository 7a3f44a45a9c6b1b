#pragma once

#include <cstdint>

#include "support/fixed_text.h"

namespace voka {

// `digits` uppercase hexadecimal digits of `value`, leading zeros included ("0378", "5A").
template <std::size_t capacity>
void append_hex(FixedText<capacity>& text, std::uint32_t value, int digits) {
    static constexpr char hex[] = "0123456789ABCDEF";
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) text.append(hex[(value >> shift) & 0xF]);
}

}  // namespace voka
