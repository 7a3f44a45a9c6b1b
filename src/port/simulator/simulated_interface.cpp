#include "port/simulator/simulated_interface.h"

#include "port/write_all.h"
#include "support/hex_digits.h"

namespace voka {
namespace {

constexpr int converter_bits = 10;
constexpr std::uint8_t start_or_clock_low = 0x3;  // data bits 7..4
constexpr std::uint8_t clock_high = 0xB;
constexpr std::uint8_t end_of_conversion = 0x7;
constexpr std::uint8_t channel0_status_bit = 0x40;  // active high
constexpr std::uint8_t channel1_status_bit = 0x80;  // active low, as the inverted BUSY line
constexpr std::uint8_t unused_port_value = 0xFF;
constexpr std::size_t trace_line_bytes = 10;

}  // namespace

SimulatedInterface::SimulatedInterface(const SimulatorState& state, int trace_fd, double (*clock)())
    : state_(state), clock_(clock), trace_fd_(trace_fd) {}

bool SimulatedInterface::request_access(std::uint16_t base, std::uint16_t) {
    base_ = base;
    return true;
}

std::uint8_t SimulatedInterface::status() const {
    if (state_.status_stuck) return state_.stuck_status;
    bool bit0 = false;
    bool bit1 = false;
    if (converting_ && presented_bit_ >= 0 && presented_bit_ < converter_bits) {
        const int shift = converter_bits - 1 - presented_bit_;  // most significant bit first
        bit0 = ((sample0_ >> shift) & 1) != 0;
        bit1 = ((sample1_ >> shift) & 1) != 0;
    }
    return static_cast<std::uint8_t>((bit0 ? channel0_status_bit : 0) | (bit1 ? 0 : channel1_status_bit));
}

std::uint8_t SimulatedInterface::read(std::uint16_t port) {
    if (lost()) return unused_port_value;
    ++accesses_;
    std::uint8_t value = unused_port_value;
    if (port == base_) value = state_.data;
    else if (port == base_ + 1) value = status();
    record('R', port, value);
    return value;
}

void SimulatedInterface::write(std::uint16_t port, std::uint8_t value) {
    if (lost()) return;
    ++accesses_;
    record('W', port, value);
    if (port != base_) return;
    const std::uint8_t previous_lines = state_.data >> 4;
    const std::uint8_t lines = value >> 4;
    const bool plants = state_.signal0.shape == SignalShape::plant || state_.signal1.shape == SignalShape::plant;
    // A plant runs with the relays as they were up to the moment they change.
    if (plants && ((value ^ state_.data) & 0x0F) != 0) advance_plants(clock_());
    state_.data = value;
    if (!converting_ && lines == start_or_clock_low) {
        converting_ = true;
        // Both converters sample their inputs when the conversion starts.
        const bool moving = state_.signal0.shape != SignalShape::fixed || state_.signal1.shape != SignalShape::fixed;
        const double now = moving ? clock_() : 0;
        sample0_ = input_count(state_.signal0, state_.input0, now);
        sample1_ = input_count(state_.signal1, state_.input1, now);
        presented_bit_ = -1;
    } else if (converting_ && lines == clock_high && previous_lines == start_or_clock_low) {
        ++presented_bit_;
    } else if (lines == end_of_conversion) {
        converting_ = false;
    }
}

std::uint16_t SimulatedInterface::input_count(InputSignal& signal, std::uint16_t fixed, double now) const {
    if (signal.shape == SignalShape::fixed) return fixed;
    if (signal.shape != SignalShape::plant) return signal_count(signal, now);
    // A plant is read from a copy brought to now: its own value and moment change only where its
    // relay switches (or at its first reading, which starts its clock), so a run that switches
    // nothing writes its line back as it found it.
    if (!signal.plant_timed) advance_plant(signal, now, state_.data);
    InputSignal moved = signal;
    advance_plant(moved, now, state_.data);
    return signal_count(moved, now);
}

void SimulatedInterface::advance_plants(double now) {
    for (InputSignal* signal : {&state_.signal0, &state_.signal1}) {
        if (signal->shape == SignalShape::plant) advance_plant(*signal, now, state_.data);
    }
}

void SimulatedInterface::record(char direction, std::uint16_t port, std::uint8_t value) {
    if (trace_fd_ < 0) return;
    if (trace_.size() + trace_line_bytes > trace_capacity) flush_trace();
    trace_.append(direction);
    trace_.append(' ');
    append_hex(trace_, port, 4);
    trace_.append(' ');
    append_hex(trace_, value, 2);
    trace_.append('\n');
}

bool SimulatedInterface::flush_trace() {
    if (trace_.size() > 0 && write_all(trace_fd_, trace_.view()) != 0) trace_failed_ = true;
    trace_.truncate(0);
    return !trace_failed_;
}

}  // namespace voka
