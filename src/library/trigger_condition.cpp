#include "library/trigger_condition.h"

#include <charconv>

namespace voka {
namespace {

constexpr unsigned largest_count = 1023;
constexpr double largest_volts = 5.0;

constexpr std::string_view blanks = " \t";

// Spaces around the input, the operator and the level are allowed, as people type them.
std::string_view trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

bool parse_input(std::string_view text, unsigned& input) {
    const char* const end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, input);
    return !text.empty() && error == std::errc{} && stop == end;
}

// Counts, or volts with a V suffix (a space before it allowed), as counts.
bool parse_level(std::string_view text, double& level) {
    const bool in_volts = text.ends_with('V');
    if (in_volts) text = trimmed(text.substr(0, text.size() - 1));
    if (text.empty() || text.front() == '-' || text.front() == '+') return false;
    const char* const end = text.data() + text.size();
    if (in_volts) {
        double volts = 0;
        const auto [stop, error] = std::from_chars(text.data(), end, volts, std::chars_format::fixed);
        if (error != std::errc{} || stop != end || !(volts >= 0 && volts <= largest_volts)) return false;
        level = volts * 1024.0 / 5.0;  // as counts_to_volts has it, the other way
        return true;
    }
    unsigned counts = 0;
    const auto [stop, error] = std::from_chars(text.data(), end, counts);
    if (error != std::errc{} || stop != end || counts > largest_count) return false;
    level = counts;
    return true;
}

// An input reads 0 to 1023: it can rise above a level below 1023 only, and fall below one
// above 0 only, whether the level was given in counts or in volts.
bool can_be_crossed(const TriggerCondition& condition) {
    return condition.rising ? condition.level < largest_count : condition.level > 0;
}

}  // namespace

bool parse_trigger_condition(std::string_view text, unsigned hysteresis, TriggerCondition& condition,
                             std::string_view& problem) {
    text = trimmed(text);
    const std::size_t sign = text.find_first_of("<>");
    if (!text.starts_with("input") || sign == std::string_view::npos) {
        problem = "not a condition such as input0>512 (rises through 512) or input1<2.5V (falls through 2.5 V)";
        return false;
    }
    TriggerCondition parsed;
    parsed.rising = text[sign] == '>';
    parsed.hysteresis = hysteresis;
    if (!parse_input(trimmed(text.substr(5, sign - 5)), parsed.input) || parsed.input > 1) {
        problem = "no such input: the inputs are input0 and input1";
        return false;
    }
    if (!parse_level(trimmed(text.substr(sign + 1)), parsed.level)) {
        problem = "the level is a count from 0 to 1023, or volts from 0 to 5 with a V (2.5V)";
        return false;
    }
    if (!can_be_crossed(parsed)) {
        problem = "the trigger could never fire: an input reads 0 to 1023 counts (0 to 4.995 V), so it rises only "
                  "through a level below the top and falls only through one above 0";
        return false;
    }
    // The input must get that far on the other side before it counts: beyond the range it never
    // would, and the recording would wait for good.
    const double arming_level = parsed.rising ? parsed.level - hysteresis : parsed.level + hysteresis;
    if (arming_level < 0 || arming_level > largest_count) {
        problem = "the hysteresis reaches beyond 0 to 1023 from the level: the trigger could never arm";
        return false;
    }
    condition = parsed;
    return true;
}

bool TriggerWatch::at_or_before_level(unsigned count) const {
    return condition_.rising ? count <= condition_.level : count >= condition_.level;
}

bool TriggerWatch::armed_by(unsigned count) const {
    const double distance = condition_.rising ? condition_.level - count : count - condition_.level;
    return distance >= condition_.hysteresis;
}

bool TriggerWatch::sees(unsigned count, bool may_arm) {
    const bool crossed = armed_ && has_previous_ && at_or_before_level(previous_) && !at_or_before_level(count);
    if (crossed) return true;
    if (may_arm && armed_by(count)) armed_ = true;
    has_previous_ = true;
    previous_ = count;
    return false;
}

}  // namespace voka
