/*
 * Tests the state text of the simulated interface: how parse_simulator_state reads it, how
 * format_simulator_state writes it, and what counts the moving inputs give. Two table-driven
 * suites pass accepted and rejected texts through the parser and compare the results with
 * expect_same_state. The moving-input tests parse a line, ask signal_count or advance_plant at
 * chosen seconds, and check that formatting writes the line back as the file had it. A last test
 * formats states and parses them back. box_state and with_stuck_status build the states that are
 * expected.
 */
#include "port/simulator/simulator_state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/simulator_states.h"

#include <ostream>
#include <set>
#include <string>

namespace voka {
namespace {

using testing::box_state;
using testing::with_stuck_status;

using ::testing::HasSubstr;

// Compares only the data latch, the two fixed counts and the stuck status, so the signal fields
// and lose_after are left to the moving-input tests.
void expect_same_state(const SimulatorState& actual, const SimulatorState& expected) {
    EXPECT_EQ(actual.data, expected.data);
    EXPECT_EQ(actual.input0, expected.input0);
    EXPECT_EQ(actual.input1, expected.input1);
    EXPECT_EQ(actual.status_stuck, expected.status_stuck);
    // The stuck byte is checked only when the expected state is stuck, because a state that is not
    // stuck may hold any byte there.
    if (expected.status_stuck) {
        EXPECT_EQ(actual.stuck_status, expected.stuck_status);
    }
}

// One accepted text and the state it must produce; name is what a failing case prints.
struct AcceptedCase {
    std::string name;
    std::string text;
    SimulatorState expected;
};

// Found by googletest through argument-dependent lookup, so a failure shows the case's name
// instead of a dump of its bytes.
void PrintTo(const AcceptedCase& c, std::ostream* out) { *out << c.name; }

class AcceptedStateTextTest : public ::testing::TestWithParam<AcceptedCase> {};

TEST_P(AcceptedStateTextTest, Parses) {
    // Start from values that no case expects, so that every field is seen to be set.
    SimulatorState state = with_stuck_status(box_state(0xEE, 999, 999), 0xEE);
    // The two empty-text cases expect SimulatorState{} from this 0xEE/999 start, so the parser has
    // to reset every field to its default, not only set the keys it reads.
    const StateParseError error = parse_simulator_state(GetParam().text, state);
    // ASSERT stops here on an error and prints the problem, so the comparison never runs against a
    // state that a failing parse left behind.
    ASSERT_EQ(error.line, 0u) << error.problem;
    expect_same_state(state, GetParam().expected);
}

// Keys a case leaves out must come back as the defaults: "data=0x5A\ninput0=700" gives input1 0,
// even though the start held 999.
INSTANTIATE_TEST_SUITE_P(
    Forms, AcceptedStateTextTest,
    ::testing::Values(
        AcceptedCase{"empty file is the default state", "", SimulatorState{}},
        AcceptedCase{"only empty lines", "\n\n\n", SimulatorState{}},
        AcceptedCase{"full file", "data=0x5A\ninput0=700\ninput1=300\n", box_state(0x5A, 700, 300)},
        AcceptedCase{"any key order, empty lines between", "\ninput1=300\n\ndata=0x5A\ninput0=700\n\n",
                     box_state(0x5A, 700, 300)},
        AcceptedCase{"no final line end", "data=0x5A\ninput0=700", box_state(0x5A, 700, 0)},
        AcceptedCase{"CR LF line ends", "data=0x5A\r\ninput0=700\r\n\r\ninput1=300\r\n", box_state(0x5A, 700, 300)},
        AcceptedCase{"missing keys keep their defaults", "input1=5\n", box_state(0x00, 0, 5)},
        AcceptedCase{"lowercase hex digits", "data=0xaf\n", box_state(0xAF, 0, 0)},
        AcceptedCase{"largest byte and counts", "data=0xFF\ninput0=1023\ninput1=1023\n", box_state(0xFF, 1023, 1023)},
        AcceptedCase{"zero counts", "input0=0\ninput1=0\n", box_state(0x00, 0, 0)},
        // A status stuck at zero differs from no stuck status at all.
        AcceptedCase{"status stuck at zero", "status=0x00\n", with_stuck_status(box_state(0x00, 0, 0), 0x00)},
        AcceptedCase{"status stuck at 0x40", "data=0x01\nstatus=0x40\ninput0=3\n",
                     with_stuck_status(box_state(0x01, 3, 0), 0x40)}));

// One text that must be refused, the 1-based line the error must name, and a fragment of its
// message.
struct RejectedCase {
    std::string text;
    std::size_t line;
    std::string problem_mentions;  // a fragment the problem text must hold
};

// PrintToString quotes and escapes the text, so cases that differ only in "\r\n" or a trailing
// space can be told apart in the output.
void PrintTo(const RejectedCase& c, std::ostream* out) { *out << ::testing::PrintToString(c.text); }

class RejectedStateTextTest : public ::testing::TestWithParam<RejectedCase> {};

TEST_P(RejectedStateTextTest, NamesTheLineAndLeavesTheStateAlone) {
    const SimulatorState before = with_stuck_status(box_state(0x12, 34, 56), 0x78);
    SimulatorState state = before;
    // The state starts stuck at 0x78 with 0x12, 34 and 56, so any key that the parser took in
    // before the bad line would show up in the comparison below.
    const StateParseError error = parse_simulator_state(GetParam().text, state);
    EXPECT_EQ(error.line, GetParam().line);
    EXPECT_THAT(std::string(error.problem), HasSubstr(GetParam().problem_mentions));
    // Keys parsed before the bad line must not leak into the caller's state.
    expect_same_state(state, before);
}

// The parser stops at the first bad line. "input0=square 2" is reported as a bad number because a
// word that names no shape is read as a count. "sine 2 " fails on its trailing space, and a step's
// A and B, like a noise's C + S, must stay within 0 to 1023.
INSTANTIATE_TEST_SUITE_P(
    Errors, RejectedStateTextTest,
    ::testing::Values(
        RejectedCase{"data=0x00\nfoo=1\n", 2, "unknown key"},
        RejectedCase{"Data=0x00\n", 1, "unknown key"},
        RejectedCase{"input2=1\n", 1, "unknown key"},
        RejectedCase{"=5\n", 1, "unknown key"},
        // Empty lines count in the line numbers.
        RejectedCase{"\n\ninput0\n", 3, "key=value"},
        RejectedCase{"input0=1\ninput1=2\ninput0=3\n", 3, "twice"},
        RejectedCase{"status=0x00\nstatus=0x00\n", 2, "twice"},
        RejectedCase{"input0=1024\n", 1, "out of range"},
        RejectedCase{"input1=99999999999999999999\n", 1, "out of range"},
        RejectedCase{"input0=12a\n", 1, "bad number"},
        RejectedCase{"input0=\n", 1, "bad number"},
        RejectedCase{"input1=0x10\n", 1, "bad number"},
        RejectedCase{"input1=1.5\n", 1, "bad number"},
        RejectedCase{"data=0x100\n", 1, "bad byte"},
        RejectedCase{"data=0x\n", 1, "bad byte"},
        RejectedCase{"data=0xGG\n", 1, "bad byte"},
        RejectedCase{"data=\n", 1, "bad byte"},
        RejectedCase{"input0=5\r\nstatus=high\r\n", 2, "bad byte"},
        // A bad key given twice is reported at its second line, not at a later one.
        RejectedCase{"input0=5\ninput0=6\ninput0=junk\n", 2, "twice"},
        // Moving inputs: a shape and a positive period in seconds, "." as the point.
        RejectedCase{"input0=sine\n", 1, "bad signal"},
        RejectedCase{"input0=sine 0\n", 1, "bad signal"},
        RejectedCase{"input1=ramp -2\n", 1, "bad signal"},
        RejectedCase{"input1=ramp 1,5\n", 1, "bad signal"},
        RejectedCase{"data=0x00\ninput0=sine two\n", 2, "bad signal"},
        RejectedCase{"input0=sine 2 \n", 1, "bad signal"},
        RejectedCase{"input0=square 2\n", 1, "bad number"},
        RejectedCase{"input0=step 512 600\n", 1, "bad signal"},
        RejectedCase{"input0=step 512 1024 5.0\n", 1, "bad signal"},
        RejectedCase{"input1=step 512 600 -1\n", 1, "bad signal"},
        RejectedCase{"input1=step 512 600 @\n", 1, "bad signal"},
        RejectedCase{"input1=step 512 600 @@5\n", 1, "bad signal"},
        RejectedCase{"input1=noise 512\n", 1, "bad signal"},
        RejectedCase{"input1=noise 512 1024\n", 1, "bad signal"}));

TEST(MovingInputTest, ALineNamesASignalAndItsPeriodAndIsWrittenBackAsItWas) {
    SimulatorState state;
    // "2.50" is parsed as 2.5 but written back as "2.50", because parameters_text keeps the period
    // as the file wrote it.
    ASSERT_EQ(parse_simulator_state("data=0x00\ninput0=sine 2.50\ninput1=ramp 0.1\n", state).line, 0u);
    EXPECT_EQ(state.signal0.shape, SignalShape::sine);
    EXPECT_EQ(state.signal0.period, 2.5);
    EXPECT_EQ(state.signal1.shape, SignalShape::ramp);
    EXPECT_EQ(state.signal1.period, 0.1);
    // data=0x00 is written even though the text only restated the default.
    EXPECT_EQ(format_simulator_state(state).view(), "data=0x00\ninput0=sine 2.50\ninput1=ramp 0.1\n");
}

TEST(MovingInputTest, AStepHoldsOneCountUntilItsMomentThenTheOther) {
    SimulatorState state;
    // T is 1234.5 seconds on the monotonic clock.
    ASSERT_EQ(parse_simulator_state("input0=step 512 600 1234.5\n", state).line, 0u);
    EXPECT_EQ(state.signal0.shape, SignalShape::step);
    // 1234.499 is still before T, so A (512) holds; at exactly T the count is already B (600).
    EXPECT_EQ(signal_count(state.signal0, 1234.499), 512);
    EXPECT_EQ(signal_count(state.signal0, 1234.5), 600);
    // A fixed input that no line set is still written, here as "input1=0".
    EXPECT_EQ(format_simulator_state(state).view(), "data=0x00\ninput0=step 512 600 1234.5\ninput1=0\n");
}

// Noise: every count of C - S to C + S comes, and none beyond, nor beyond the converter's range
// where the spread reaches past it.
TEST(MovingInputTest, NoiseStaysWithinItsSpreadAndTheConvertersRange) {
    SimulatorState state;
    // 512 ± 3 allows 509 to 515, seven counts; 1021 ± 5 would reach 1026, so it is cut at the
    // converter's 1023, leaving the eight counts 1016 to 1023.
    ASSERT_EQ(parse_simulator_state("input0=noise 512 3\ninput1=noise 1021 5\n", state).line, 0u);
    EXPECT_EQ(state.signal0.shape, SignalShape::noise);
    std::set<std::uint16_t> middle;
    std::set<std::uint16_t> top;
    // 2000 conversions 1 ms apart are enough draws for every allowed count to come up at least
    // once, so the sets must match exactly.
    for (int i = 0; i < 2000; ++i) {
        middle.insert(signal_count(state.signal0, 100.0 + i * 0.001));
        top.insert(signal_count(state.signal1, 100.0 + i * 0.001));
    }
    EXPECT_EQ(middle, (std::set<std::uint16_t>{509, 510, 511, 512, 513, 514, 515}));
    EXPECT_EQ(top, (std::set<std::uint16_t>{1016, 1017, 1018, 1019, 1020, 1021, 1022, 1023}));
    EXPECT_EQ(format_simulator_state(state).view(), "data=0x00\ninput0=noise 512 3\ninput1=noise 1021 5\n");
}

// A plant heated by its relay: toward HOT while on, toward COLD while off, e-fold each TAU; its
// value and moment written back for the next run, which goes on from them.
TEST(MovingInputTest, APlantFollowsItsRelayAndCarriesItsValueAndMomentToTheNextRun) {
    SimulatorState state;
    // Relay B is bit 1 of the data latch: 0x70 has it off and 0x72 has it on. COLD is 300, HOT
    // 700, TAU 2 s, and the starting value is 500.
    ASSERT_EQ(parse_simulator_state("data=0x70\ninput0=plant B 300 700 2 500\ninput1=7\n", state).line, 0u);
    ASSERT_EQ(state.signal0.shape, SignalShape::plant);
    EXPECT_EQ(signal_count(state.signal0, 50), 500u) << "held until first taken";
    // The first advance only takes the plant's moment, 100 s, and leaves the value at 500.
    advance_plant(state.signal0, 100, 0x70);
    EXPECT_EQ(signal_count(state.signal0, 100), 500u);
    // Two seconds make one TAU: 300 + (500 − 300)/e = 373.58, which rounds to 374.
    advance_plant(state.signal0, 102, 0x70);  // B off: one time constant toward 300
    EXPECT_EQ(signal_count(state.signal0, 102), 374u);  // 300 + 200 / e
    // Two more seconds with B on give 700 − (700 − 373.58)/e = 579.92, which rounds to 580.
    advance_plant(state.signal0, 104, 0x72);  // B on: toward 700
    EXPECT_EQ(signal_count(state.signal0, 104), 580u);  // 700 - (700 - 373.6) / e
    // The value is written with three decimals and the moment with six, so the next run goes on
    // from 104 s.
    EXPECT_EQ(format_simulator_state(state).view(), "data=0x70\ninput0=plant B 300 700 2 579.915 104.000000\ninput1=7\n");
    SimulatorState next;
    ASSERT_EQ(parse_simulator_state(format_simulator_state(state).view(), next).line, 0u);
    // 1000 s is 500 time constants with B off, which leaves no whole count between the value and
    // COLD.
    advance_plant(next.signal0, 104 + 1000, 0x70);
    EXPECT_EQ(signal_count(next.signal0, 1104), 300u) << "cooled to its cold count";
    // Each is refused: relay E is beyond D, a TAU of 0, a HOT of 1024, a missing VALUE, and two
    // fields after VALUE where only T may follow.
    for (const char* bad : {"input0=plant E 300 700 2 500\n", "input0=plant A 300 700 0 500\n",
                            "input0=plant A 300 1024 2 500\n", "input0=plant A 300 700 2\n",
                            "input0=plant A 300 700 2 500 1 2\n"}) {
        EXPECT_EQ(parse_simulator_state(bad, next).line, 1u) << bad;
    }
}

// "@T": seconds since the epoch, as `date +%s` writes them, which a user can write by hand; the
// file layer puts it on the monotonic clock the signals run on, and the file keeps it as written.
TEST(MovingInputTest, AStepOnTheWallClockIsPlacedOnTheMonotonicOne) {
    SimulatorState state;
    // The "@" marks T as seconds since the epoch on the wall clock.
    ASSERT_EQ(parse_simulator_state("input0=300\ninput1=step 0 1023 @1800000000.25\n", state).line, 0u);
    EXPECT_TRUE(has_wall_clock_step(state));
    // wall_ahead is 1.8e9 − 50, so the step moves to 1800000000.25 − (1.8e9 − 50) = 50.25 on the
    // monotonic clock.
    place_steps_on_monotonic_clock(state, 1800000000.0 - 50.0);  // the monotonic clock reads 50 at wall 1.8e9
    EXPECT_FALSE(has_wall_clock_step(state));
    EXPECT_EQ(signal_count(state.signal1, 50.249), 0);
    EXPECT_EQ(signal_count(state.signal1, 50.25), 1023);
    // Placing the step changed only step_at; parameters_text still holds "@1800000000.25", so the
    // file keeps the wall-clock form.
    EXPECT_EQ(format_simulator_state(state).view(), "data=0x00\ninput0=300\ninput1=step 0 1023 @1800000000.25\n");
}

// One moment of one shape, and the count the shape must give at it.
struct SignalCase {
    SignalShape shape;
    double period;
    double seconds;
    std::uint16_t count;
};

class SignalCountTest : public ::testing::TestWithParam<SignalCase> {};

TEST_P(SignalCountTest, IsTheSignalsValueAtThatTime) {
    // Only the shape and period are set, which is all that sine and ramp read; the other fields
    // keep their defaults.
    InputSignal signal;
    signal.shape = GetParam().shape;
    signal.period = GetParam().period;
    EXPECT_EQ(signal_count(signal, GetParam().seconds), GetParam().count);
}

// Sine with P = 2: at 0 it gives round(511.5) = 512, at 0.5 s sin = 1 gives 1023, at 1.5 s it
// gives 0, and 1000.5 s is 500 whole periods past 0.5. Ramp with P = 2 at 1 s: 1024 × 0.5 = 512.
// At 1.999 s it gives floor(1023.49) = 1023. With P = 0.5 at 10.125 s, t/P = 20.25, so frac is
// 0.25 and the count is 256.
INSTANTIATE_TEST_SUITE_P(
    Signals, SignalCountTest,
    ::testing::Values(SignalCase{SignalShape::sine, 2, 0, 512}, SignalCase{SignalShape::sine, 2, 0.5, 1023},
                      SignalCase{SignalShape::sine, 2, 1.5, 0}, SignalCase{SignalShape::sine, 2, 1000.5, 1023},
                      SignalCase{SignalShape::sine, 4, 1.0 / 3, 767},  // 511.5 + 511.5 sin(pi / 6)
                      SignalCase{SignalShape::ramp, 2, 0, 0}, SignalCase{SignalShape::ramp, 2, 1, 512},
                      SignalCase{SignalShape::ramp, 2, 1.999, 1023}, SignalCase{SignalShape::ramp, 2, 2, 0},
                      SignalCase{SignalShape::ramp, 0.5, 10.125, 256}));

TEST(FormatSimulatorStateTest, WritesEveryKeyWithTwoUppercaseHexDigits) {
    EXPECT_EQ(format_simulator_state(box_state(0x5A, 700, 300)).view(), "data=0x5A\ninput0=700\ninput1=300\n");
    EXPECT_EQ(format_simulator_state(box_state(0x0F, 0, 1023)).view(), "data=0x0F\ninput0=0\ninput1=1023\n");
    // A status stuck at 0x00 is still written, because the status key appears whenever
    // status_stuck is set, whatever the byte.
    EXPECT_EQ(format_simulator_state(with_stuck_status(box_state(0xB0, 1, 2), 0x00)).view(),
              "data=0xB0\ninput0=1\ninput1=2\nstatus=0x00\n");
}

TEST(FormatSimulatorStateTest, WhatIsFormattedParsesBackToTheSameState) {
    const SimulatorState states[] = {
        SimulatorState{},
        box_state(0xFF, 1023, 1023),
        box_state(0x7A, 700, 300),
        with_stuck_status(box_state(0x00, 0, 0), 0x00),
        with_stuck_status(box_state(0xBA, 512, 1), 0xFF),
    };
    for (const SimulatorState& original : states) {
        SCOPED_TRACE(std::string(format_simulator_state(original).view()));
        // Starting from values that none of the states holds means that a key the formatter left
        // out would show as a mismatch.
        SimulatorState parsed = with_stuck_status(box_state(0xEE, 999, 999), 0xEE);
        const StateParseError error = parse_simulator_state(format_simulator_state(original).view(), parsed);
        ASSERT_EQ(error.line, 0u) << error.problem;
        expect_same_state(parsed, original);
    }
}

}  // namespace
}  // namespace voka
