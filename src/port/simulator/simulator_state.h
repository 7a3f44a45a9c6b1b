#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "support/fixed_text.h"

namespace voka {

inline constexpr std::uint16_t largest_input_count = 1023;

// An input that moves on the monotonic clock instead of holding one count.
enum class SignalShape : std::uint8_t {
    fixed,  // the count of the input's line
    sine,   // round(511.5 + 511.5 sin(2 pi t / P))
    ramp,   // floor(1024 frac(t / P)): a sawtooth from 0 to 1023 every P seconds
    step,   // A until T, then B: a level held, then a jump at a moment chosen
    noise,  // C +- S: a count from C - S to C + S (within 0 to 1023), a new one each conversion
    plant,  // a first-order plant: toward HOT while relay R is on, toward COLD while it is off,
            // with time constant TAU; its value and the moment it was taken carried from run to run
};

struct InputSignal {
    SignalShape shape = SignalShape::fixed;
    double period = 0;              // P, seconds
    std::uint16_t step_from = 0;    // a step's A, B and T (seconds on the monotonic clock)
    std::uint16_t step_to = 0;
    double step_at = 0;
    std::uint16_t noise_centre = 0;  // a noise's C and S
    std::uint16_t noise_spread = 0;
    std::uint8_t plant_relay = 0;    // a plant's R (0 to 3 for A to D), COLD, HOT and TAU (seconds)
    std::uint16_t plant_cold = 0;
    std::uint16_t plant_hot = 0;
    double plant_tau = 1;
    double plant_value = 0;          // its value, in counts with a fraction, at plant_time on the
    double plant_time = 0;           // monotonic clock; not yet taken where !plant_timed
    bool plant_timed = false;
    bool step_at_wall_clock = false;  // T was written "@T", seconds since the epoch (see below)
    FixedText<32> parameters_text;  // P, "A B T" or "C S", as the file wrote them, which the write-back keeps
};

// The count of a moving input at `seconds` on the monotonic clock.
std::uint16_t signal_count(const InputSignal& signal, double seconds);

// A plant brought to `seconds` with the relays of `data` as they were since it was last taken
// (the first time: taken there as it is).
void advance_plant(InputSignal& signal, double seconds, std::uint8_t data);

// What outlives a run of the simulated interface, as its state file holds it.
struct SimulatorState {
    std::uint8_t data = 0x00;        // the data-port latch
    std::uint16_t input0 = 0;        // converter inputs, counts 0 to 1023, where they hold still
    std::uint16_t input1 = 0;
    InputSignal signal0;             // where they move
    InputSignal signal1;
    bool status_stuck = false;       // a missing or unpowered box: every status read gives
    std::uint8_t stuck_status = 0;   // this byte
    std::uint32_t lose_after = 0;    // a port that goes away after this many accesses of a
                                     // run or turn (0: never), for tests of a lost port
};

struct StateParseError {
    std::size_t line = 0;  // 0: no error
    std::string_view problem;
};

// One key=value a line: data=0xHH, input0=N, input1=N (or "sine P", "ramp P", "step A B T",
// "noise C S", "plant R COLD HOT TAU VALUE [T]" (T seconds on the monotonic clock; without it
// the value holds until first read), P and
// T in seconds written with "." whatever the locale; T on the monotonic clock, or "@T" on the wall
// clock, seconds since the epoch as `date +%s` writes them), optionally status=0xHH and
// lose_after=N. Empty lines are allowed; anything else is an error naming its line.
StateParseError parse_simulator_state(std::string_view text, SimulatorState& state);

// Puts the steps written on the wall clock ("@T") on the monotonic one, where the signals run:
// `wall_ahead` is the wall clock's seconds less the monotonic clock's, now.
void place_steps_on_monotonic_clock(SimulatorState& state, double wall_ahead);
// Whether a step of the state was written on the wall clock.
bool has_wall_clock_step(const SimulatorState& state);

using StateText = FixedText<256>;

StateText format_simulator_state(const SimulatorState& state);

}  // namespace voka
