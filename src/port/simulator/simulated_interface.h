#pragma once

#include <cstddef>
#include <cstdint>

#include "interface/port_access.h"
#include "port/monotonic_clock.h"
#include "port/simulator/simulator_state.h"
#include "support/fixed_text.h"

namespace voka {

// A VOKA box on a simulated port: the data latch, the two serial converters clocked through
// the data port and read on the status port, and an optional trace of every access.
class SimulatedInterface final : public PortAccess {
public:
    // `trace_fd`: where each access is appended as "R PPPP VV" or "W PPPP VV"; -1 for none.
    // `clock`: seconds on the monotonic clock, at which a moving input is sampled.
    SimulatedInterface(const SimulatorState& state, int trace_fd, double (*clock)() = &monotonic_seconds);

    bool request_access(std::uint16_t base, std::uint16_t count) override;
    std::uint8_t read(std::uint16_t port) override;
    void write(std::uint16_t port, std::uint8_t value) override;
    // After the state's lose_after accesses: later accesses reach nothing and are not traced.
    bool lost() const override { return state_.lose_after > 0 && accesses_ >= state_.lose_after; }

    const SimulatorState& state() const { return state_; }
    // Appends the trace lines not yet written; false when the trace file refused them.
    bool flush_trace();

private:
    std::uint8_t status() const;
    void record(char direction, std::uint16_t port, std::uint8_t value);
    // Brings the plant inputs to `now` with the relays as the latch holds them.
    void advance_plants(double now);
    // What a converter reads of an input at `now` (`fixed` where it holds still).
    std::uint16_t input_count(InputSignal& signal, std::uint16_t fixed, double now) const;

    SimulatorState state_;
    double (*clock_)();
    std::uint16_t base_ = 0;
    bool converting_ = false;
    std::uint16_t sample0_ = 0;
    std::uint16_t sample1_ = 0;
    int presented_bit_ = -1;  // -1 before the first clock edge of a conversion
    std::uint32_t accesses_ = 0;

    int trace_fd_;
    bool trace_failed_ = false;
    static constexpr std::size_t trace_capacity = 1000;
    FixedText<trace_capacity> trace_;
};

}  // namespace voka
