#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "interface/port_access.h"

namespace voka {

inline constexpr std::size_t relay_count = 4;
// The registers a box is reached by from its base: data and status (the control port is never used).
inline constexpr std::uint16_t interface_register_count = 2;
// The converters' word length: clock pulses of one read.
inline constexpr std::uint8_t converter_bits = 10;

struct ChannelWords {
    std::uint16_t channel0;
    std::uint16_t channel1;
};

// The link to one VOKA box: the port it sits on and the line protocol's state for it (the saved
// data byte, the relay flags, the word length). Built in one step, with the relays off and
// nothing read or written yet; every access goes through `port`. A process may hold several.
class Box {
public:
    Box(PortAccess& port, std::uint16_t base, std::uint8_t bit_count = converter_bits);

    std::uint8_t port_read(std::uint16_t port);
    // Writes the low 8 bits of `value`; callers rely on the truncation.
    void port_write(std::uint16_t port, std::uint32_t value);

    // Start-up and re-initialisation: saves the data byte, writes the idle control pattern.
    // False only when the system refuses access to the registers at the first access.
    [[nodiscard]] bool interface_init();
    void reset_for_printing();
    ChannelWords read_channels();
    // The data register as the port's latch holds it.
    std::uint8_t data_latch() { return port_read(data_port_); }

    // The flags that write_relays drives onto data bits 0 to 3; non-zero is on.
    void set_relay_state(std::size_t relay, std::uint8_t flag) { relay_flags_[relay] = flag; }
    std::uint8_t relay_state(std::size_t relay) const { return relay_flags_[relay]; }
    void write_relays();
    // Relay `r` to bit r of `on` where bit r of `which` is set; the others as the latch holds
    // them, whoever switched them: one read and one write of the data register.
    void change_relays(std::uint8_t which, std::uint8_t on);

private:
    PortAccess& port_;
    bool access_granted_ = false;
    std::uint16_t data_port_;
    std::uint16_t status_port_;
    std::uint32_t saved_port_value_ = 0;
    std::array<std::uint8_t, relay_count> relay_flags_{};
    std::uint8_t bit_count_;
};

}  // namespace voka
