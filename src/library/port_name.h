#pragma once

#include <cstdint>
#include <string_view>

namespace voka {

// What a library caller names a port by.
struct PortName {
    enum class Kind : std::uint8_t { address, device, simulated };
    Kind kind = Kind::address;
    std::uint16_t base = 0;  // Kind::address
    std::string_view path;   // Kind::device: the device; Kind::simulated: the state file
};

// "1", "2", "3" (0x378, 0x278, 0x3BC); "0x" and 1 to 4 hexadecimal digits, a base that leaves
// room for the status register; an absolute device path ("/dev/parport0", not on Windows); "sim:" and a state
// file's path. False for anything else.
bool parse_port_name(std::string_view text, PortName& name);

}  // namespace voka
