#pragma once

#include <cstdint>

namespace voka {

// The processor's own in and out on a port register: what Windows 95, 98 and ME let any program
// run, and the NT family only where a driver has opened the port to programs (elsewhere the
// instruction faults).
inline std::uint8_t in_instruction(std::uint16_t port) {
    std::uint8_t value;
    asm volatile("inb %w1, %b0" : "=a"(value) : "Nd"(port) : "memory");
    return value;
}

inline void out_instruction(std::uint16_t port, std::uint8_t value) {
    asm volatile("outb %b0, %w1" : : "a"(value), "Nd"(port) : "memory");
}

}  // namespace voka
