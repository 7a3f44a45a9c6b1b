#pragma once

#include <array>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "control_rules.h"

namespace voka {

// One input's sample in every unit a rule may use: counts, volts and, where the input has a
// calibration, its unit (`unit` "" where it has none).
struct InputReading {
    double counts = 0;
    double volts = 0;
    std::optional<double> calibrated;
    std::string unit;
};
using InputReadings = std::array<InputReading, control_input_count>;

// A relay switched: which, to what, by which rule, and the input's value in the rule's unit.
struct RelaySwitch {
    std::size_t relay = 0;
    bool on = false;
    std::size_t rule_line = 0;
    std::string rule;  // "heat", "cool", "limit"
    std::size_t input = 0;
    double value = 0;
    std::string unit;  // "counts", "V" or the calibration's
};

// The rules at work on the controlled relays, one sample after another: what each relay should
// be, with the limits first, then the two levels held back by the minimum times and the switch
// count. Time is seconds on a steady clock; the caller writes the switches it is given.
class RelayDecisions {
public:
    // `latch`: the relays as they are at the start (bits 0 to 3).
    RelayDecisions(const ControlRules& rules, unsigned latch, double start_seconds);

    // The switches that `readings` taken at `seconds` call for, each already counted as done.
    std::vector<RelaySwitch> decide(const InputReadings& readings, double seconds);

    // The relays as decided (bits 0 to 3; the uncontrolled ones as at the start).
    unsigned mask() const { return mask_; }
    unsigned switch_count(std::size_t relay) const { return relays_[relay].switches; }
    double seconds_on(std::size_t relay, double now) const;

private:
    struct RelayState {
        bool on = false;
        double since = 0;            // of the last switch, or the start
        bool switched_once = false;  // the minimum times count from a switch of ours
        std::deque<double> recent;   // switch times within the window
        unsigned switches = 0;
        double on_seconds = 0;       // before `since`
    };

    void record(std::size_t relay, bool on, double seconds);
    bool may_switch(std::size_t relay, double seconds);

    const ControlRules& rules_;
    std::vector<bool> limit_active_;
    std::array<RelayState, control_relay_count> relays_{};
    unsigned mask_;
};

// The value a level's unit reads from an input: "" counts, "V" volts, else the calibrated value
// (nothing where the input has no calibration or another unit).
std::optional<double> reading_in(const InputReading& reading, const std::string& unit);

}  // namespace voka
