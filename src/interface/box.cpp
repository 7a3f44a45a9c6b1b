/*
 * Drives one box's converters and relays through a data register at the base and a status register
 * just above it. Data bits 0 to 3 carry the relays and bits 4 to 7 the control lines, and every
 * write keeps the relay nibble that the latch or the flags give. interface_init has to run first:
 * it obtains access once per Box and saves the data byte that reset_for_printing writes back
 * later. read_channels clocks the converters bit by bit and builds both channel words from two
 * status reads per bit.
 */
#include "interface/box.h"

namespace voka {
namespace {

// Bits 7..4 of the data port: the converters' clock is bit 7; bits 4 and 5 stay high.
constexpr std::uint8_t idle_pattern = 0xB0;        // also the clock-high phase of a read
constexpr std::uint8_t clock_low_pattern = 0x30;
constexpr std::uint8_t after_read_pattern = 0x70;
constexpr std::uint8_t relay_mask = 0x0F;
constexpr std::uint8_t control_mask = 0xF0;

}  // namespace

Box::Box(PortAccess& port, std::uint16_t base, std::uint8_t bit_count)
    : port_(port), data_port_(base), status_port_(static_cast<std::uint16_t>(base + 1)), bit_count_(bit_count) {}

std::uint8_t Box::port_read(std::uint16_t port) { return port_.read(port); }

void Box::port_write(std::uint16_t port, std::uint32_t value) { port_.write(port, static_cast<std::uint8_t>(value)); }

bool Box::interface_init() {
    if (!access_granted_) {
        // Access is asked for only on the first successful call. Later calls skip the request and
        // only save the byte again and rewrite the idle pattern.
        if (!port_.request_access(data_port_, interface_register_count)) return false;
        access_granted_ = true;
    }
    saved_port_value_ = port_read(data_port_);
    // The relay nibble is kept and the control nibble replaced: a saved 0x5A gives (0x0A) | 0xB0 =
    // 0xBA.
    port_write(data_port_, (saved_port_value_ & relay_mask) | idle_pattern);
    return true;
}

void Box::reset_for_printing() { port_write(data_port_, saved_port_value_); }

ChannelWords Box::read_channels() {
    // The relay nibble is taken from the latch once, so every clock write that follows leaves the
    // relays as they were.
    const std::uint32_t relays = port_read(data_port_) & relay_mask;
    std::uint16_t channel0 = 0;
    std::uint16_t channel1 = 0;
    port_write(data_port_, relays | clock_low_pattern);
    // Each pass raises the clock, reads the status twice, then lowers the clock. Shifting left
    // makes the first bit clocked the most significant one, so 10 bits give words from 0 to 1023.
    // With a bit count of 0 only the clock-low and after-read writes happen.
    for (std::uint8_t bit = 0; bit < bit_count_; ++bit) {
        port_write(data_port_, relays | idle_pattern);
        const std::uint8_t first_status = port_read(status_port_);
        const std::uint8_t second_status = port_read(status_port_);
        // Channel 1 is active-low on status bit 7 (inverted BUSY), channel 0 active-high on bit 6.
        channel1 = static_cast<std::uint16_t>((channel1 << 1) | ((first_status & 0x80) == 0 ? 1 : 0));
        channel0 = static_cast<std::uint16_t>((channel0 << 1) | ((second_status & 0x40) != 0 ? 1 : 0));
        port_write(data_port_, relays | clock_low_pattern);
    }
    port_write(data_port_, relays | after_read_pattern);
    return {channel0, channel1};
}

void Box::write_relays() {
    // The control nibble comes from the latch, while all four relay bits come from the flags. A
    // latch of 0xB3 with flags set on relays 0 and 2 therefore writes 0xB5, which drops relay 1
    // even though the latch had it on.
    std::uint32_t out = port_read(data_port_) & control_mask;
    for (std::size_t relay = 0; relay < relay_count; ++relay) {
        if (relay_flags_[relay] != 0) out |= 1u << relay;
    }
    port_write(data_port_, out);
}

void Box::change_relays(std::uint8_t which, std::uint8_t on) {
    const std::uint32_t latch = port_read(data_port_);
    const std::uint32_t chosen = which & relay_mask;
    // With `which` 0x03, `on` 0x01 and latch 0xB6, chosen is 0x03, the kept part is 0xB4, and the
    // write is 0xB5. The flags are then reloaded from the byte written, so they match the latch
    // again, including relays that `which` did not name.
    const std::uint32_t out = (latch & ~chosen & 0xFFu) | (on & chosen);
    for (std::size_t relay = 0; relay < relay_count; ++relay) {
        relay_flags_[relay] = static_cast<std::uint8_t>((out >> relay) & 1u);
    }
    port_write(data_port_, out);
}

}  // namespace voka
