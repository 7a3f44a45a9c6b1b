/*
 * Converts the simulator's state between its key=value text and SimulatorState.
 * parse_simulator_state splits the text into lines, drops a trailing CR, skips empty lines and
 * hands each line to parse_line, which shares a bitmask of seen keys across lines to reject
 * repeats. Everything is parsed into a local copy that reaches the caller only when every line is
 * good. format_simulator_state always writes data, input0 and input1, and writes status and
 * lose_after only when they are set, so its output parses back to the same state.
 */
#include "platform/simulator/simulator_state.h"

#include <charconv>

#include "support/hex_digits.h"

namespace voka {
namespace {

// "0x" and one or two hexadecimal digits, or a decimal number.
bool parse_byte(std::string_view text, std::uint8_t& out) {
    // Base 16 applies only when something follows the prefix: "0x1F" gives 31, while a bare "0x"
    // stays base 10 and fails because parsing stops at the x. "0x100" gives 256, which is over
    // 0xFF and refused.
    unsigned value = 0;
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    if (text.empty()) return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc{} || end != text.data() + text.size() || value > 0xFF) return false;
    out = static_cast<std::uint8_t>(value);
    return true;
}

enum class CountParse { ok, bad_number, out_of_range };

// Out of range covers both numbers too large for unsigned and those above 1023. So "1024" and a
// twenty-digit count are out of range, while "12a" is a bad number.
CountParse parse_count(std::string_view text, std::uint16_t& out) {
    unsigned value = 0;
    if (text.empty()) return CountParse::bad_number;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error == std::errc::result_out_of_range) return CountParse::out_of_range;
    if (error != std::errc{} || end != text.data() + text.size()) return CountParse::bad_number;
    if (value > largest_input_count) return CountParse::out_of_range;
    out = static_cast<std::uint16_t>(value);
    return CountParse::ok;
}

// Returns an empty view on success, else the problem. Bit i of keys_seen marks keys[i]: input1, at
// index 2, sets 4.
std::string_view parse_line(std::string_view line, SimulatorState& state, unsigned& keys_seen) {
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) return "expected key=value";
    const std::string_view key = line.substr(0, equals);
    const std::string_view value = line.substr(equals + 1);

    // The switch depends on this order: 0 is data, 3 is status, 4 is lose_after, and the default
    // takes 1 and 2 as input0 and input1.
    constexpr std::string_view keys[] = {"data", "input0", "input1", "status", "lose_after"};
    unsigned key_index = 0;
    while (key_index < std::size(keys) && keys[key_index] != key) ++key_index;
    if (key_index == std::size(keys)) return "unknown key (data, input0, input1, status, lose_after)";
    if ((keys_seen & (1u << key_index)) != 0) return "key given twice";
    keys_seen |= 1u << key_index;

    switch (key_index) {
        case 0: return parse_byte(value, state.data) ? std::string_view{} : "bad byte (0xHH)";
        case 3:
            state.status_stuck = true;
            return parse_byte(value, state.stuck_status) ? std::string_view{} : "bad byte (0xHH)";
        case 4: {
            // Zero is refused because it means never and is what format leaves out.
            const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), state.lose_after);
            const bool whole = !value.empty() && error == std::errc{} && end == value.data() + value.size();
            return whole && state.lose_after > 0 ? std::string_view{} : "bad number (accesses, above 0)";
        }
        default: {
            const CountParse parsed = parse_count(value, key_index == 1 ? state.input0 : state.input1);
            if (parsed == CountParse::bad_number) return "bad number (a count 0 to 1023)";
            if (parsed == CountParse::out_of_range) return "count out of range (0 to 1023)";
            return {};
        }
    }
}

void put_byte(StateText& text, std::uint8_t value) {
    text.append("0x");
    append_hex(text, value, 2);
}

void put_count(StateText& text, std::uint16_t count) { text.commit(std::to_chars(text.end(), text.limit(), count).ptr); }

}  // namespace

StateParseError parse_simulator_state(std::string_view text, SimulatorState& state) {
    SimulatorState parsed;
    unsigned keys_seen = 0;
    std::size_t line_number = 0;
    while (!text.empty()) {
        ++line_number;
        const std::size_t newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;
        const std::string_view problem = parse_line(line, parsed, keys_seen);
        if (!problem.empty()) return {line_number, problem};
    }
    state = parsed;
    return {};
}

StateText format_simulator_state(const SimulatorState& state) {
    StateText text;
    text.append("data=");
    put_byte(text, state.data);
    text.append("\ninput0=");
    put_count(text, state.input0);
    text.append("\ninput1=");
    put_count(text, state.input1);
    text.append('\n');
    if (state.status_stuck) {
        text.append("status=");
        put_byte(text, state.stuck_status);
        text.append('\n');
    }
    if (state.lose_after > 0) {
        text.append("lose_after=");
        text.commit(std::to_chars(text.end(), text.limit(), state.lose_after).ptr);
        text.append('\n');
    }
    return text;
}

}  // namespace voka
