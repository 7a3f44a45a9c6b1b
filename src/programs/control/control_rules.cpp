/*
 * Parses a rules file's text into ControlRules, or into the first error together with its line
 * number. read_control_rules splits the text into lines, drops a trailing carriage return and
 * everything from '#', cuts what is left into words, and hands each line that has words to
 * RulesReader, which picks a method by the first word. Those methods check the words' shape with
 * expect, convert them with the *_of helpers (each throws LineError on a bad word), and record
 * facts about each relay through named. Once every line is read, the whole file is checked: some
 * relay must be switched, and finish checks each relay's safe state and whether it is switched.
 */
#include "control_rules.h"

#include <charconv>
#include <cmath>
#include <map>
#include <system_error>

namespace voka {
namespace {

using Words = std::vector<std::string_view>;

// Splits only on runs of spaces and tabs, so blanks at the start, at the end or repeated give no
// empty words: "  a\tb " is {"a", "b"}, and a blank line gives no words. The words are views into
// line, which must outlive them.
Words words_of(std::string_view line) {
    Words words;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
        const std::size_t start = at;
        while (at < line.size() && line[at] != ' ' && line[at] != '\t') ++at;
        if (at > start) words.push_back(line.substr(start, at - start));
    }
    return words;
}

// A failure of one line: the words that say what is wrong.
struct LineError {
    std::string what;
};

// Parses the number at the start of text and leaves what follows it in rest: "2.9V" gives 2.9 with
// rest "V". It fails when there is no leading number or the value is infinite or NaN. from_chars
// takes no leading '+', so "+5" fails, while "-1" parses.
std::optional<double> number_of(std::string_view text, std::string_view& rest) {
    double number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc{} || !std::isfinite(number)) return std::nullopt;
    rest = text.substr(static_cast<std::size_t>(end - text.data()));
    return number;
}

// The whole word must be a number of 0 or more: "-1" and "5s" both fail.
double seconds_of(std::string_view text) {
    std::string_view rest;
    const std::optional<double> number = number_of(text, rest);
    if (!number || !rest.empty() || *number < 0) {
        throw LineError{"\"" + std::string(text) + "\" is not a number of seconds (0 or more)"};
    }
    return *number;
}

// Whatever follows the number is the unit, and it is not checked here: "38degC" gives 38 and
// "degC", "500" gives 500 and "". Negative levels are accepted.
RuleLevel level_of(std::string_view text) {
    std::string_view unit;
    const std::optional<double> number = number_of(text, unit);
    if (!number) throw LineError{"\"" + std::string(text) + "\" is not a level (a number, then V or a unit if any)"};
    return {*number, std::string(unit)};
}

std::size_t relay_of(std::string_view text) {
    // Maps "A" to "D" onto 0 to 3; relay_letter maps them back.
    if (text.size() == 1 && text[0] >= 'A' && text[0] <= 'D') return static_cast<std::size_t>(text[0] - 'A');
    throw LineError{"\"" + std::string(text) + "\" is not a relay (A, B, C or D)"};
}

std::size_t input_of(std::string_view text) {
    if (text == "0" || text == "1") return text == "0" ? 0 : 1;
    throw LineError{"\"" + std::string(text) + "\" is not an input (0 or 1)"};
}

bool state_of(std::string_view text) {
    if (text == "on" || text == "off") return text == "on";
    throw LineError{"\"" + std::string(text) + "\" is not a relay state (on or off)"};
}

// The words of a rule against its pattern: "*" for a value, any other word as written.
void expect(const Words& words, std::string_view pattern) {
    // Words are compared in order, so the first mismatch is the one reported. A rule shorter than
    // the pattern fails at its first missing word, and a longer one at its first extra word. Only
    // the shape is checked here; callers still convert each "*" word themselves.
    const Words wanted = words_of(pattern);
    for (std::size_t at = 0; at < wanted.size(); ++at) {
        if (at >= words.size()) throw LineError{"too short, the rule is \"" + std::string(pattern) + "\""};
        if (wanted[at] != "*" && words[at] != wanted[at]) {
            throw LineError{"\"" + std::string(words[at]) + "\" where the rule has \"" + std::string(wanted[at]) +
                            "\" (\"" + std::string(pattern) + "\")"};
        }
    }
    if (words.size() > wanted.size()) {
        throw LineError{"\"" + std::string(words[wanted.size()]) + "\" after the end of \"" + std::string(pattern) + "\""};
    }
}

// Builds the rules across read_line calls. line_ is the number of the line being read, so named
// can record where a relay is first named.
class RulesReader {
public:
    ControlRules rules;

    void read_line(std::size_t line, const Words& words) {
        line_ = line;
        using Reading = void (RulesReader::*)(const Words&);
        // The table is built once. heat and cool share two_level, which tells them apart by
        // words[0]. words must not be empty; read_control_rules skips lines with no words.
        static const std::map<std::string_view, Reading> readers = {
            {"heat", &RulesReader::two_level},   {"cool", &RulesReader::two_level},
            {"limit", &RulesReader::limit},      {"minimum", &RulesReader::minimum},
            {"switches", &RulesReader::switches}, {"safe", &RulesReader::safe},
            {"stale", &RulesReader::stale},
        };
        const auto reader = readers.find(words[0]);
        if (reader == readers.end()) {
            throw LineError{"\"" + std::string(words[0]) +
                            "\" is no rule (heat, cool, limit, minimum, switches, safe, stale)"};
        }
        (this->*reader->second)(words);
    }

    // Once every line is read: what only the whole file can tell.
    std::optional<LineError> finish(std::size_t& line) const {
        // Relays are checked from A to D, and the first that fails gives the error. line is set to
        // that relay's first_line so the message points where the relay first appears. A relay
        // never named has first_line 0 and is not controlled, so it passes both tests.
        for (std::size_t relay = 0; relay < control_relay_count; ++relay) {
            const RelayRules& of = rules.relays[relay];
            line = of.first_line;
            const std::string name(1, relay_letter(relay));
            if (of.controlled && !of.safe_on) {
                return LineError{"relay " + name + " has no safe state (add \"safe " + name + " off\" or on)"};
            }
            if (!of.controlled && of.first_line != 0) {
                return LineError{"relay " + name + " is switched by no heat, cool or limit rule"};
            }
        }
        return std::nullopt;
    }

private:
    // Line numbers start at 1, so a first_line of 0 means the relay is not named yet. minimum,
    // switches and safe name a relay without controlling it, and finish refuses such a relay
    // unless a heat, cool or limit rule also controls it.
    RelayRules& named(std::size_t relay, bool controls) {
        RelayRules& of = rules.relays[relay];
        if (of.first_line == 0) of.first_line = line_;
        if (controls) of.controlled = true;
        return of;
    }

    void two_level(const Words& words) {
        const bool heater = words[0] == "heat";
        expect(words, heater ? "heat * input * on below * off above *" : "cool * input * on above * off below *");
        TwoLevelRule rule;
        rule.line = line_;
        rule.relay = relay_of(words[1]);
        rule.input = input_of(words[3]);
        rule.on_when_low = heater;
        // A heater's on level is its low one, at word 6, and a cooler's on level is its high one,
        // also at word 6, so the two levels' positions swap between the two patterns.
        rule.low = level_of(words[heater ? 6 : 9]);
        rule.high = level_of(words[heater ? 9 : 6]);
        if (rule.low.unit != rule.high.unit) throw LineError{"both levels of a rule are in one unit"};
        // Written as !(low < high) so that equal levels are refused too.
        if (!(rule.low.number < rule.high.number)) {
            throw LineError{heater ? "the on level is not below the off level" : "the off level is not below the on level"};
        }
        // Only one heat or cool rule is allowed per relay, but limit rules may be added to a relay
        // that has one.
        for (const TwoLevelRule& other : rules.two_level) {
            if (other.relay == rule.relay) {
                throw LineError{"relay " + std::string(words[1]) + " already has its two levels on line " +
                                std::to_string(other.line)};
            }
        }
        named(rule.relay, true);
        rules.two_level.push_back(rule);
    }

    void limit(const Words& words) {
        expect(words, "limit * * when input * * * margin *");
        LimitRule rule;
        rule.line = line_;
        rule.relay = relay_of(words[1]);
        rule.forced_on = state_of(words[2]);
        rule.input = input_of(words[5]);
        if (words[6] != "above" && words[6] != "below") {
            throw LineError{"\"" + std::string(words[6]) + "\" is not above or below"};
        }
        rule.beyond_is_above = words[6] == "above";
        rule.level = level_of(words[7]);
        const RuleLevel margin = level_of(words[9]);
        if (margin.unit != rule.level.unit) throw LineError{"the margin is in the level's unit"};
        if (!(margin.number > 0)) throw LineError{"the margin is above 0"};
        // The release lies one margin back on the safe side. An upper limit of 900 with margin 20
        // releases at 880; a lower limit of 38degC with margin 0.5degC releases at 38.5.
        rule.release = {rule.beyond_is_above ? rule.level.number - margin.number : rule.level.number + margin.number,
                        rule.level.unit};
        named(rule.relay, true);
        rules.limits.push_back(rule);
    }

    void minimum(const Words& words) {
        // A minimum rule has 4 or 6 words, each pair being on or off followed by seconds, in
        // either order. If one state is given twice, the later value wins. Any other count always
        // fails in expect, which is called only for its message.
        if (words.size() != 4 && words.size() != 6) expect(words, "minimum * on * off *");
        RelayRules& of = named(relay_of(words[1]), false);
        for (std::size_t at = 2; at + 1 < words.size(); at += 2) {
            const bool on = state_of(words[at]);
            (on ? of.minimum_on_seconds : of.minimum_off_seconds) = seconds_of(words[at + 1]);
        }
    }

    void switches(const Words& words) {
        // The three-word form ("switches A 20") keeps the default window of one hour. Any other
        // count must match the five-word pattern. The bounds 1 to 1e9 and the whole-number test
        // make the cast to unsigned exact.
        if (words.size() != 3) expect(words, "switches * * per *");
        RelayRules& of = named(relay_of(words[1]), false);
        std::string_view rest;
        const std::optional<double> most = number_of(words[2], rest);
        if (!most || !rest.empty() || *most < 1 || *most != std::floor(*most) || *most > 1e9) {
            throw LineError{"\"" + std::string(words[2]) + "\" is not a number of switches (a whole number from 1)"};
        }
        of.most_switches = static_cast<unsigned>(*most);
        if (words.size() == 5) {
            of.switch_window_seconds = seconds_of(words[4]);
            if (!(of.switch_window_seconds > 0)) throw LineError{"the window is longer than 0 seconds"};
        }
    }

    void safe(const Words& words) {
        expect(words, "safe * *");
        RelayRules& of = named(relay_of(words[1]), false);
        // safe_on stays empty until a safe rule sets it, so a second safe rule for the same relay
        // is refused even when it gives the same state.
        if (of.safe_on) throw LineError{"relay " + std::string(words[1]) + " has its safe state already"};
        of.safe_on = state_of(words[2]);
    }

    void stale(const Words& words) {
        expect(words, "stale *");
        rules.stale_seconds = seconds_of(words[1]);
        if (!(rules.stale_seconds > 0)) throw LineError{"the time to stale is longer than 0 seconds"};
    }

    std::size_t line_ = 0;
};

}  // namespace

// No range check is made: relays 0 to 3 give 'A' to 'D'.
char relay_letter(std::size_t relay) { return static_cast<char>('A' + relay); }

unsigned ControlRules::controlled_mask() const {
    unsigned mask = 0;
    for (std::size_t relay = 0; relay < control_relay_count; ++relay) {
        // Bit n stands for relay n: with A and C controlled the mask is 0x5.
        if (relays[relay].controlled) mask |= 1u << relay;
    }
    return mask;
}

unsigned ControlRules::safe_mask() const {
    unsigned mask = 0;
    for (std::size_t relay = 0; relay < control_relay_count; ++relay) {
        // Only controlled relays count, and a missing safe state reads as off. With A safe off and
        // C safe on, the mask is 0x4.
        if (relays[relay].controlled && relays[relay].safe_on.value_or(false)) mask |= 1u << relay;
    }
    return mask;
}

RulesReading read_control_rules(std::string_view text) {
    RulesReader reader;
    std::size_t line = 0;
    // line is read when the lambda runs, so the reported number is the line being read or, after
    // finish, the failing relay's first line.
    auto failed = [&](const LineError& error) {
        return RulesReading{std::nullopt, "line " + std::to_string(line) + ": " + error.what};
    };
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view content = text.substr(at, end - at);
        // at moves past the newline. On a last line with no newline it moves past text.size(), and
        // the loop ends.
        at = end + 1;
        ++line;
        // Lines ending in CRLF are read the same as lines ending in LF.
        if (!content.empty() && content.back() == '\r') content.remove_suffix(1);
        // Everything from '#' on is a comment, even in the middle of a line, and nothing escapes
        // it.
        if (const std::size_t comment = content.find('#'); comment != std::string_view::npos) {
            content = content.substr(0, comment);
        }
        const Words words = words_of(content);
        // Blank and comment-only lines still count toward line numbers but read nothing.
        if (words.empty()) continue;
        try {
            reader.read_line(line, words);
        } catch (const LineError& error) {
            return failed(error);
        }
    }
    // This runs before finish, so an empty file, or one with only safe rules, gets this message
    // rather than finish's error about an unswitched relay.
    if (reader.rules.controlled_mask() == 0) {
        return RulesReading{std::nullopt, "no rule switches a relay (heat, cool or limit)"};
    }
    if (const std::optional<LineError> error = reader.finish(line)) return failed(*error);
    return RulesReading{reader.rules, {}};
}

}  // namespace voka
