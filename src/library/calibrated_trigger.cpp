#include "library/calibrated_trigger.h"

#include <charconv>
#include <iterator>

#include "library/trigger_condition.h"

namespace voka {
namespace {

constexpr double largest_count = 1023;
constexpr std::string_view separators = " \t:";

std::string_view trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(separators);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(separators) - first + 1);
}

struct Operator {
    std::string_view spelling;
    bool rising;
};
constexpr Operator operators[] = {{">", true}, {"<", false}, {"above", true}, {"below", false}};

constexpr std::string_view not_a_condition =
    "not a condition such as input0>512 (rises through 512), input1<2.5V (falls through 2.5 V) or, on a calibrated "
    "input, input0>40°C or input0:above:40 (its unit)";

// Splits "input0 above 40°C" into its input's text, its direction and its level's text.
bool split(std::string_view text, std::string_view& input, bool& rising, std::string_view& level) {
    text = trimmed(text);
    if (!text.starts_with("input")) return false;
    std::size_t digits_end = 5;
    while (digits_end < text.size() && text[digits_end] >= '0' && text[digits_end] <= '9') ++digits_end;
    input = text.substr(0, digits_end);
    const std::string_view rest = trimmed(text.substr(digits_end));
    for (const Operator& op : operators) {
        if (rest.starts_with(op.spelling)) {
            rising = op.rising;
            level = trimmed(rest.substr(op.spelling.size()));
            return true;
        }
    }
    return false;
}

// The level in counts written as volts, the one fractional level the counts' condition takes,
// to the last bit.
std::string as_volts(double counts) {
    char text[64];
    const auto result = std::to_chars(std::begin(text), std::end(text), counts * 5.0 / 1024.0, std::chars_format::fixed);
    return std::string(text, result.ptr) + "V";
}

}  // namespace

bool counts_trigger_condition(const Calibration* calibration, std::string_view text, unsigned hysteresis,
                              std::string& counts_condition, std::string& problem) {
    std::string_view input_text;
    std::string_view level_text;
    bool rising = true;
    const bool any_calibrated =
        calibration != nullptr && (calibration->input(0) != nullptr || calibration->input(1) != nullptr);
    if (!split(text, input_text, rising, level_text)) {
        // Without a unit to speak of, in the words of the condition in counts or volts.
        TriggerCondition ignored;
        std::string_view why = not_a_condition;
        if (!any_calibrated) parse_trigger_condition(text, hysteresis, ignored, why);
        problem = why;
        return false;
    }
    const unsigned input = input_text == "input0" ? 0 : input_text == "input1" ? 1 : 2;
    const InputCalibration* mapping = calibration != nullptr ? calibration->input(input) : nullptr;
    std::string condition;
    if (mapping == nullptr) {
        // In counts or volts, as the schedule reads it.
        condition = std::string(input_text) + (rising ? ">" : "<") + std::string(level_text);
    } else {
        std::string_view unit = level_text;
        std::size_t number_end = 0;
        while (number_end < unit.size() && std::string_view("0123456789+-.eE").find(unit[number_end]) != std::string_view::npos) {
            ++number_end;
        }
        // An exponent's e is taken only with digits after it: "5e" is 5 and a unit "e".
        while (number_end > 0 && (unit[number_end - 1] == 'e' || unit[number_end - 1] == 'E')) --number_end;
        double level = 0;
        unit = trimmed(level_text.substr(number_end));
        if (!parse_calibration_number(level_text.substr(0, number_end), level)) {
            problem = "the level of " + std::string(input_text) + " is a number in its unit, " + mapping->unit() +
                      " (40.5 or 40.5" + mapping->unit() + ")";
            return false;
        }
        if (!unit.empty() && unit != mapping->unit()) {
            problem = "the level's unit is not " + std::string(input_text) + "'s: " + mapping->unit();
            return false;
        }
        const double counts = mapping->counts(level);
        // Beyond the readings an input gives, the level is never crossed either way.
        if (!(counts >= 0 && counts <= largest_count)) {
            problem = "the trigger could never fire: " + std::string(level_text) + " is " +
                      calibration_number_text(counts) + " counts, beyond the input's 0 to 1023";
            return false;
        }
        const bool counts_rise = rising != mapping->falling();
        condition = std::string(input_text) + (counts_rise ? ">" : "<") + as_volts(counts);
    }
    TriggerCondition parsed;
    std::string_view why;
    if (!parse_trigger_condition(condition, hysteresis, parsed, why)) {
        problem = any_calibrated && why.starts_with("not a condition") ? not_a_condition : why;
        return false;
    }
    counts_condition = std::move(condition);
    return true;
}

}  // namespace voka
