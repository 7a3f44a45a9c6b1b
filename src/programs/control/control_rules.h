#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace voka {

inline constexpr std::size_t control_relay_count = 4;  // A to D
inline constexpr std::size_t control_input_count = 2;

// A level as the rules wrote it: a number and its unit, "" for counts, "V" for volts, any other
// word for the unit of the input's calibration (checked once the calibration is known).
struct RuleLevel {
    double number = 0;
    std::string unit;
};

// On below `low` and off above `high` (a heater), or on above `high` and off below `low` (a
// cooler); in between the relay stays as it is.
struct TwoLevelRule {
    std::size_t line = 0;
    std::size_t relay = 0;
    std::size_t input = 0;
    bool on_when_low = true;
    RuleLevel low;
    RuleLevel high;
};

// While the input is beyond `level` (above, or below) the relay is forced to `forced_on`, and
// held so until the input is back past `release` (the level less the margin, toward safety).
struct LimitRule {
    std::size_t line = 0;
    std::size_t relay = 0;
    std::size_t input = 0;
    bool forced_on = false;
    bool beyond_is_above = true;
    RuleLevel level;
    RuleLevel release;
};

// What the rules say of one relay apart from what switches it.
struct RelayRules {
    bool controlled = false;          // named by a two-level rule or a limit
    std::size_t first_line = 0;       // the first rule that names it
    std::optional<bool> safe_on;      // its state when the controller stops
    double minimum_on_seconds = 0;
    double minimum_off_seconds = 0;
    std::optional<unsigned> most_switches;  // in a window of `switch_window_seconds`
    double switch_window_seconds = 3600;
};

struct ControlRules {
    std::vector<TwoLevelRule> two_level;
    std::vector<LimitRule> limits;
    std::array<RelayRules, control_relay_count> relays{};
    // Without a good sample for this long, an input is stale: the safe state.
    double stale_seconds = 1;

    // Bits 0 to 3 for the relays that some rule switches.
    unsigned controlled_mask() const;
    // The safe state of the controlled relays, as bits 0 to 3.
    unsigned safe_mask() const;
};

// The rules file's text read, or the first error as "line N: what is wrong".
struct RulesReading {
    std::optional<ControlRules> rules;
    std::string error;
};
RulesReading read_control_rules(std::string_view text);

// "A" to "D" for relay 0 to 3.
char relay_letter(std::size_t relay);

}  // namespace voka
