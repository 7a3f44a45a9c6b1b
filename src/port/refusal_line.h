#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "support/fixed_text.h"
#include "support/hex_digits.h"

namespace voka {

// The lines that say why the port cannot be had or was lost, on every system, start the same way.
// A program's line starts with its name; a library's caller gets the advice alone.
template <std::size_t capacity>
void begin_line_of(std::string_view program, FixedText<capacity>& line) {
    if (program.empty()) return;
    line.append(program);
    line.append(": ");
}

// "PROGRAM: no access to the parallel port at 0x378: ", the port as ports are usually written.
template <std::size_t capacity>
void begin_refusal_line(std::string_view program, std::uint16_t base, FixedText<capacity>& line) {
    begin_line_of(program, line);
    line.append("no access to the parallel port at 0x");
    append_hex(line, base, 3);
    line.append(": ");
}

}  // namespace voka
