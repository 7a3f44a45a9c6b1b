/*
 * Reads and writes the simulator's state as key=value lines, and computes what each kind of moving
 * input reads at a given moment. parse_simulator_state splits the text into lines, and parse_line
 * acts on the key; for input0 and input1 it also decides whether the value names a signal or is a
 * plain count. The result reaches the caller only when every line parsed. format_simulator_state
 * writes the state back in the same syntax, including a plant's current value and moment, so a
 * later parse goes on from there. advance_plant moves a plant toward its hot or cold count as its
 * relay bit in the latch selects, and signal_count turns a signal and a moment into a converter
 * count.
 */
#include "port/simulator/simulator_state.h"

#include <charconv>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "support/hex_digits.h"

namespace voka {
namespace {

// "0x" and one or two hexadecimal digits, or a decimal number.
bool parse_byte(std::string_view text, std::uint8_t& out) {
    unsigned value = 0;
    int base = 10;
    // "0x" counts as a prefix only when a digit may follow. "0x" alone is read as decimal and
    // fails at the x.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    if (text.empty()) return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // from_chars into unsigned accepts values such as 300, so the byte range is checked
    // afterwards.
    if (error != std::errc{} || end != text.data() + text.size() || value > 0xFF) return false;
    out = static_cast<std::uint8_t>(value);
    return true;
}

enum class CountParse { ok, bad_number, out_of_range };

CountParse parse_count(std::string_view text, std::uint16_t& out) {
    unsigned value = 0;
    if (text.empty()) return CountParse::bad_number;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A number too large even for unsigned counts as out of range, not as a bad number, so it gets
    // the range message. No sign is accepted.
    if (error == std::errc::result_out_of_range) return CountParse::out_of_range;
    if (error != std::errc{} || end != text.data() + text.size()) return CountParse::bad_number;
    if (value > largest_input_count) return CountParse::out_of_range;
    out = static_cast<std::uint16_t>(value);
    return CountParse::ok;
}

// "sine P" or "ramp P": P a positive decimal number of seconds, "." as the point whatever the
// locale (from_chars never looks at it).
bool parse_seconds(std::string_view text, double& value) {
    const char* const end = text.data() + text.size();
    // fixed accepts no exponent. The check value >= 0 rejects negatives, but 0 is let through, so
    // callers needing a positive value check that themselves.
    const auto [stop, error] = std::from_chars(text.data(), end, value, std::chars_format::fixed);
    return !text.empty() && error == std::errc{} && stop == end && std::isfinite(value) && value >= 0;
}

// "step A B T": counts A and B, T seconds on the monotonic clock, or "@T" since the epoch.
bool parse_step(std::string_view text, InputSignal& signal) {
    // Drops "step " and splits at the first two spaces. For example, "step 100 900 12.5" reads 100
    // before 12.5 s on the monotonic clock and 900 from then on. Any further word leaves a space
    // in the moment, which parse_seconds rejects.
    const std::string_view parameters = text.substr(5);
    const std::size_t first_space = parameters.find(' ');
    const std::size_t second_space = parameters.find(' ', first_space + 1);
    if (first_space == std::string_view::npos || second_space == std::string_view::npos) return false;
    InputSignal step;
    step.shape = SignalShape::step;
    if (parse_count(parameters.substr(0, first_space), step.step_from) != CountParse::ok ||
        parse_count(parameters.substr(first_space + 1, second_space - first_space - 1), step.step_to) != CountParse::ok ||
        !step.parameters_text.append(parameters)) {
        return false;
    }
    std::string_view moment = parameters.substr(second_space + 1);
    // '@' marks a moment since the epoch, which place_steps_on_monotonic_clock later moves onto
    // the monotonic clock.
    step.step_at_wall_clock = moment.starts_with('@');
    if (step.step_at_wall_clock) moment.remove_prefix(1);
    if (!parse_seconds(moment, step.step_at)) return false;
    // The signal is replaced only after every part parsed, so a failure leaves it as it was.
    signal = step;
    return true;
}

// "noise C S": counts C and S.
bool parse_noise(std::string_view text, InputSignal& signal) {
    // For example, "noise 500 20" gives counts from 480 to 520 in signal_count. A third word stays
    // in the spread's text and fails parse_count.
    const std::string_view parameters = text.substr(6);
    const std::size_t space = parameters.find(' ');
    if (space == std::string_view::npos) return false;
    InputSignal noise;
    noise.shape = SignalShape::noise;
    if (parse_count(parameters.substr(0, space), noise.noise_centre) != CountParse::ok ||
        parse_count(parameters.substr(space + 1), noise.noise_spread) != CountParse::ok ||
        !noise.parameters_text.append(parameters)) {
        return false;
    }
    signal = noise;
    return true;
}

// A number spread evenly over 0 to 2^64 - 1 from the moment's bits (splitmix64's mixing), so that
// the noise needs no state and each conversion, at its own moment, has its own count.
std::uint64_t mixed(double seconds) {
    std::uint64_t bits = 0;
    static_assert(sizeof bits == sizeof seconds);
    // The same moment always gives the same number, and so the same noise count.
    std::memcpy(&bits, &seconds, sizeof bits);
    bits += 0x9E3779B97F4A7C15u;
    bits = (bits ^ (bits >> 30)) * 0xBF58476D1CE4E5B9u;
    bits = (bits ^ (bits >> 27)) * 0x94D049BB133111EBu;
    return bits ^ (bits >> 31);
}

// "plant R COLD HOT TAU VALUE [T]": relay R (A to D), counts COLD and HOT, TAU seconds above 0,
// VALUE a count with a fraction, T seconds on the monotonic clock.
bool parse_plant(std::string_view text, InputSignal& signal) {
    std::string_view words[6];
    std::size_t count = 0;
    std::string_view rest = text.substr(6);
    // Takes at most six words. Words left over mean seven or more, which is rejected, as are fewer
    // than five. A double space yields an empty word, which then fails to parse.
    while (!rest.empty() && count < std::size(words)) {
        const std::size_t space = rest.find(' ');
        words[count++] = rest.substr(0, space);
        rest = space == std::string_view::npos ? std::string_view{} : rest.substr(space + 1);
    }
    if (!rest.empty() || count < 5) return false;
    InputSignal plant;
    plant.shape = SignalShape::plant;
    if (words[0].size() != 1 || words[0][0] < 'A' || words[0][0] > 'D') return false;
    // The letter becomes bit 0 to 3 of the latch, the bit that advance_plant tests.
    plant.plant_relay = static_cast<std::uint8_t>(words[0][0] - 'A');
    if (parse_count(words[1], plant.plant_cold) != CountParse::ok ||
        parse_count(words[2], plant.plant_hot) != CountParse::ok || !parse_seconds(words[3], plant.plant_tau) ||
        !(plant.plant_tau > 0) || !parse_seconds(words[4], plant.plant_value) ||
        plant.plant_value > largest_input_count) {
        return false;
    }
    // A sixth word gives the plant a moment already, as a write-back does. Without one, its clock
    // starts at its first reading.
    plant.plant_timed = count == 6;
    if (plant.plant_timed && !parse_seconds(words[5], plant.plant_time)) return false;
    signal = plant;
    return true;
}

bool parse_signal(std::string_view text, InputSignal& signal) {
    if (text.starts_with("step ")) return parse_step(text, signal);
    if (text.starts_with("plant ")) return parse_plant(text, signal);
    if (text.starts_with("noise ")) return parse_noise(text, signal);
    constexpr std::pair<std::string_view, SignalShape> shapes[] = {{"sine ", SignalShape::sine},
                                                                    {"ramp ", SignalShape::ramp}};
    for (const auto& [name, shape] : shapes) {
        if (!text.starts_with(name)) continue;
        const std::string_view period = text.substr(name.size());
        double value = 0;
        // A period of 0 is refused because signal_count divides by it.
        if (!parse_seconds(period, value) || value <= 0) return false;
        signal.shape = shape;
        signal.period = value;
        signal.parameters_text = {};
        // The period text is stored for the write-back, and append's result decides the line.
        return signal.parameters_text.append(period);
    }
    return false;
}

std::string_view parse_line(std::string_view line, SimulatorState& state, unsigned& keys_seen) {
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) return "expected key=value";
    const std::string_view key = line.substr(0, equals);
    const std::string_view value = line.substr(equals + 1);

    // A key's index doubles as its bit in keys_seen, and indexes 1 and 2 select input0 and input1
    // below. Reordering the array changes both.
    constexpr std::string_view keys[] = {"data", "input0", "input1", "status", "lose_after"};
    unsigned key_index = 0;
    while (key_index < std::size(keys) && keys[key_index] != key) ++key_index;
    if (key_index == std::size(keys)) return "unknown key (data, input0, input1, status, lose_after)";
    // A repeated key fails at once, before its value is looked at.
    if ((keys_seen & (1u << key_index)) != 0) return "key given twice";
    keys_seen |= 1u << key_index;

    switch (key_index) {
        case 0: return parse_byte(value, state.data) ? std::string_view{} : "bad byte (0xHH)";
        case 3:
            // Set before the byte is parsed. A bad byte fails the whole parse, and the partly
            // filled state is discarded.
            state.status_stuck = true;
            return parse_byte(value, state.stuck_status) ? std::string_view{} : "bad byte (0xHH)";
        case 4: {
            const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), state.lose_after);
            const bool whole = !value.empty() && error == std::errc{} && end == value.data() + value.size();
            // Only a whole decimal above 0 is accepted, since 0 means the port is never lost. The
            // format step omits the key when it is 0.
            return whole && state.lose_after > 0 ? std::string_view{} : "bad number (accesses, above 0)";
        }
        default: {
            InputSignal& signal = key_index == 1 ? state.signal0 : state.signal1;
            // Prefixes without the space, so that "sine" alone or "sine5" gets the signal message
            // rather than the number message.
            if (value.starts_with("sine") || value.starts_with("ramp") || value.starts_with("step") ||
                value.starts_with("noise") || value.starts_with("plant")) {
                return parse_signal(value, signal) ? std::string_view{}
                                                   : "bad signal (sine P or ramp P, P seconds above 0, step A B T "
                                                     "or step A B @T, noise C S, or plant R COLD HOT TAU VALUE [T])";
            }
            // A plain count sets only the count and leaves the signal as it was.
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

// to_chars writes into the free space, and commit moves the text's end to where it stopped.
void put_count(StateText& text, std::uint16_t count) { text.commit(std::to_chars(text.end(), text.limit(), count).ptr); }

void put_input(StateText& text, std::uint16_t count, const InputSignal& signal) {
    if (signal.shape == SignalShape::fixed) {
        put_count(text, count);
        return;
    }
    // Indexed by the enumerator's value, so the order must match SignalShape. fixed returned
    // above.
    constexpr std::string_view names[] = {"", "sine ", "ramp ", "step ", "noise ", "plant "};
    text.append(names[static_cast<std::size_t>(signal.shape)]);
    if (signal.shape == SignalShape::plant) {
        // Its parameters, then the value and the moment as they are now, which the next run goes on from.
        text.append(static_cast<char>('A' + signal.plant_relay));
        text.append(' ');
        put_count(text, signal.plant_cold);
        text.append(' ');
        put_count(text, signal.plant_hot);
        text.append(' ');
        text.commit(std::to_chars(text.end(), text.limit(), signal.plant_tau).ptr);
        text.append(' ');
        text.commit(std::to_chars(text.end(), text.limit(), signal.plant_value, std::chars_format::fixed, 3).ptr);
        if (signal.plant_timed) {
            text.append(' ');
            text.commit(std::to_chars(text.end(), text.limit(), signal.plant_time, std::chars_format::fixed, 6).ptr);
        }
        return;
    }
    // Other shapes write back their parameters as parsed, so a wall-clock step still reads "@T".
    text.append(signal.parameters_text.view());
}

}  // namespace

// For example, cold 200, hot 800, TAU 10 and value 200 with the relay bit set: 10 s later the
// value is 800 − 600 × e^−1 ≈ 579.3. A plant that has no moment yet only gets one, with its value
// unchanged.
void advance_plant(InputSignal& signal, double seconds, std::uint8_t data) {
    if (signal.plant_timed && seconds > signal.plant_time) {
        const bool heated = ((data >> signal.plant_relay) & 1u) != 0;
        const double toward = heated ? signal.plant_hot : signal.plant_cold;
        signal.plant_value = toward + (signal.plant_value - toward) * std::exp(-(seconds - signal.plant_time) / signal.plant_tau);
    }
    // A moment not after the plant's own changes nothing, so the plant's time never runs
    // backwards.
    if (!signal.plant_timed || seconds > signal.plant_time) signal.plant_time = seconds;
    signal.plant_timed = true;
}

std::uint16_t signal_count(const InputSignal& signal, double seconds) {
    if (signal.shape == SignalShape::plant) {
        // The value is rounded to a count, so 579.3 reads as 579.
        return static_cast<std::uint16_t>(std::clamp(std::round(signal.plant_value), 0.0, double{largest_input_count}));
    }
    // At exactly step_at the input already reads step_to.
    if (signal.shape == SignalShape::step) return seconds < signal.step_at ? signal.step_from : signal.step_to;
    if (signal.shape == SignalShape::noise) {
        // The unsigned counts are promoted to int, so centre − spread may go below 0 before the
        // max. For example, centre 10 and spread 20 give 0 to 30: 31 values.
        const int low = std::max(0, signal.noise_centre - signal.noise_spread);
        const int high = std::min(static_cast<int>(largest_input_count), signal.noise_centre + signal.noise_spread);
        return static_cast<std::uint16_t>(low + static_cast<int>(mixed(seconds) % static_cast<std::uint64_t>(high - low + 1)));
    }
    // For the sine, phase 0 gives round(511.5) = 512. For the ramp, only the fraction of the phase
    // counts, so phase 1.5 gives 512.
    const double phase = seconds / signal.period;
    double count = 0;
    if (signal.shape == SignalShape::sine) {
        count = std::round(511.5 + 511.5 * std::sin(2 * std::numbers::pi * phase));
    } else {
        count = std::floor(1024 * (phase - std::floor(phase)));
    }
    // Rounding at the very top of a period must not step outside the converter's range.
    return static_cast<std::uint16_t>(std::clamp(count, 0.0, static_cast<double>(largest_input_count)));
}

void place_steps_on_monotonic_clock(SimulatorState& state, double wall_ahead) {
    for (InputSignal* signal : {&state.signal0, &state.signal1}) {
        if (signal->shape != SignalShape::step || !signal->step_at_wall_clock) continue;
        // A moment since the epoch, less wall_ahead, becomes a moment on the monotonic clock. The
        // flag is cleared so that a second call does not shift it again.
        signal->step_at -= wall_ahead;
        signal->step_at_wall_clock = false;  // the write-back keeps the text as written all the same
    }
}

bool has_wall_clock_step(const SimulatorState& state) {
    return (state.signal0.shape == SignalShape::step && state.signal0.step_at_wall_clock) ||
           (state.signal1.shape == SignalShape::step && state.signal1.step_at_wall_clock);
}

// Line numbers start at 1 and count blank lines too, and a trailing CR is dropped. The lines are
// parsed into a fresh state that is copied out only on success, so after an error `state` is
// unchanged. Empty text yields the default state.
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

// data, input0 and input1 are always written. status and lose_after appear only when set, matching
// what parse_simulator_state accepts.
StateText format_simulator_state(const SimulatorState& state) {
    StateText text;
    text.append("data=");
    put_byte(text, state.data);
    text.append("\ninput0=");
    put_input(text, state.input0, state.signal0);
    text.append("\ninput1=");
    put_input(text, state.input1, state.signal1);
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
