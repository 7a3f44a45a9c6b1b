#pragma once

#include <cstdint>

namespace voka {

// What differs between the programs: the port each is built for, handed down by its entry point.
// Nothing about the port is read at run time.
struct Deliverable {
    int port_number;          // 1, 2 or 3: the n of "LPTn:"
    std::uint16_t port_base;  // the port's first register
};

// The port numbers the identity texts are written for.
inline constexpr int first_port_number = 1;
inline constexpr int last_port_number = 3;

constexpr bool names_a_port(const Deliverable& deliverable) {
    return deliverable.port_number >= first_port_number && deliverable.port_number <= last_port_number;
}

}  // namespace voka
