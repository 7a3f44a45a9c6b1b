/*
 * Parses text naming a port into a PortName. A single digit 1 to 3 picks a conventional base, and
 * "sim:" with a non-empty rest names a simulated port. Where devices have paths, text starting
 * with '/' names a device, and "0x" with one to four hex digits gives an address. Anything else
 * returns false and leaves `name` untouched.
 */
#include "library/port_name.h"

#include <charconv>

namespace voka {
namespace {

constexpr std::string_view simulated_prefix = "sim:";
constexpr std::string_view hex_prefix = "0x";
constexpr std::uint16_t conventional_bases[] = {0x378, 0x278, 0x3BC};
// Windows has no parallel-port device of the kernel's to name.
#ifdef _WIN32
constexpr bool devices_have_paths = false;
#else
constexpr bool devices_have_paths = true;
#endif

}  // namespace

bool parse_port_name(std::string_view text, PortName& name) {
    if (text.size() == 1 && text[0] >= '1' && text[0] <= '3') {
        // '2' gives index 1, which is base 0x278.
        name = {PortName::Kind::address, conventional_bases[text[0] - '1'], {}};
        return true;
    }
    // "sim:" alone is rejected.
    if (text.starts_with(simulated_prefix) && text.size() > simulated_prefix.size()) {
        name = {PortName::Kind::simulated, 0, text.substr(simulated_prefix.size())};
        return true;
    }
    if (devices_have_paths && text.starts_with('/') && text.size() > 1) {
        name = {PortName::Kind::device, 0, text};
        return true;
    }
    // At most four digits keeps the value within 16 bits; "0x3bc" gives 0x3BC.
    if (text.starts_with(hex_prefix) && text.size() > hex_prefix.size() && text.size() <= hex_prefix.size() + 4) {
        unsigned base = 0;
        const char* const end = text.data() + text.size();
        const auto [stop, error] = std::from_chars(text.data() + hex_prefix.size(), end, base, 16);
        // The status register is base + 1: a base of 0xFFFF has none.
        if (error != std::errc{} || stop != end || base == 0 || base >= 0xFFFF) return false;
        name = {PortName::Kind::address, static_cast<std::uint16_t>(base), {}};
        return true;
    }
    return false;
}

}  // namespace voka
