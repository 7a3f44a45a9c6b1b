// The rules at work: the two levels, the minimum times, the switch count, and limits over all.
#include "relay_decisions.h"

#include <gtest/gtest.h>

namespace voka {
namespace {

// Rules the parser refuses fail the test with its error and yield empty rules, so the test still
// runs to its end.
ControlRules rules_of(std::string_view text) {
    const RulesReading reading = read_control_rules(text);
    EXPECT_TRUE(reading.rules.has_value()) << reading.error;
    return reading.rules.value_or(ControlRules{});
}

InputReadings counts(double input0, double input1 = 0) {
    InputReadings readings{};
    readings[0].counts = input0;
    // Volts as counts in 1024 steps of 5 V: 512 counts read 2.5 V.
    readings[0].volts = input0 * 5 / 1024;
    readings[1].counts = input1;
    readings[1].volts = input1 * 5 / 1024;
    return readings;
}

TEST(RelayDecisions, AHeaterSwitchesOnlyOutsideItsBandAndLeavesOtherRelaysAsTheyWere) {
    const ControlRules rules = rules_of("heat A input 0 on below 500 off above 520\nsafe A off\n");
    // 0xA is relays B and D (bits 1 and 3); the heater's relay A is bit 0, so only that bit may
    // change.
    RelayDecisions decisions(rules, 0xA, 0);  // B and D on, someone else's
    struct Step {
        double input;
        bool switched;
        unsigned mask;
    };
    // 499 is below 500 and turns A on (0xB); 520 is not above 520, so only 521 turns it off; 400
    // turns it on again at 7 s.
    const Step steps[] = {{510, false, 0xA}, {499, true, 0xB}, {515, false, 0xB}, {520, false, 0xB},
                          {521, true, 0xA},  {505, false, 0xA}, {400, true, 0xB}};
    double seconds = 0;
    for (const Step& step : steps) {
        const std::vector<RelaySwitch> switches = decisions.decide(counts(step.input), seconds += 1);
        EXPECT_EQ(switches.size(), step.switched ? 1u : 0u) << step.input;
        EXPECT_EQ(decisions.mask(), step.mask) << step.input;
    }
    // Switches at 2, 5 and 7 s.
    EXPECT_EQ(decisions.switch_count(0), 3u);
    EXPECT_EQ(decisions.seconds_on(0, 8), 3 + 1) << "on from 2 s to 5 s, and from 7 s";
    const RelaySwitch last = decisions.decide(counts(600), 9).at(0);
    EXPECT_EQ(last.rule, "heat");
    EXPECT_EQ(last.rule_line, 1u);
    EXPECT_FALSE(last.on);
    EXPECT_EQ(last.value, 600);
    EXPECT_EQ(last.unit, "counts");
}

TEST(RelayDecisions, MinimumTimesAndTheSwitchCountHoldASwitchBackUntilTheyAllowIt) {
    const ControlRules rules = rules_of(
        "cool B input 1 on above 2V off below 1V\nminimum B on 5 off 3\nswitches B 3 per 100\nsafe B off\n");
    RelayDecisions decisions(rules, 0, 0);
    // 2.5 V and 0.5 V as counts: 512 and 102.4.
    const double high = 2.5 * 1024 / 5;
    const double low = 0.5 * 1024 / 5;
    EXPECT_EQ(decisions.decide(counts(0, high), 1).size(), 1u) << "the first switch waits for nothing";
    EXPECT_TRUE(decisions.decide(counts(0, low), 5.5).empty()) << "on for 4.5 s of its 5";
    EXPECT_EQ(decisions.decide(counts(0, low), 6).size(), 1u);
    EXPECT_TRUE(decisions.decide(counts(0, high), 8.9).empty()) << "off for 2.9 s of its 3";
    EXPECT_EQ(decisions.decide(counts(0, high), 9).size(), 1u);
    // Switches at 1, 6 and 9 s fill the count of 3.
    EXPECT_TRUE(decisions.decide(counts(0, low), 20).empty()) << "three switches in 100 s already";
    EXPECT_TRUE(decisions.decide(counts(0, low), 100.5).empty()) << "the first is still within the window";
    // At 101 the switch at 1 is at or before 101 - 100 and drops out, leaving 2 of the 3.
    EXPECT_EQ(decisions.decide(counts(0, low), 101).size(), 1u) << "the first left the window";
    EXPECT_EQ(decisions.mask(), 0u);
}

TEST(RelayDecisions, ALimitOverridesTheLevelsAndTheMinimumTimesUntilTheInputIsBackByItsMargin) {
    const ControlRules rules = rules_of(
        "heat A input 0 on below 500 off above 520\nlimit A off when input 1 above 900 margin 50\n"
        "minimum A on 60\nswitches A 1\nsafe A off\n");
    RelayDecisions decisions(rules, 0, 0);
    ASSERT_EQ(decisions.decide(counts(400, 100), 1).size(), 1u);
    // Input 1 at 901 is above 900, so the limit forces A off, though A has been on for 1 s of its
    // 60 and has used its one switch.
    const std::vector<RelaySwitch> cut = decisions.decide(counts(400, 901), 2);
    ASSERT_EQ(cut.size(), 1u) << "within the minimum on time and past the switch count";
    EXPECT_EQ(cut[0].rule, "limit");
    EXPECT_EQ(cut[0].input, 1u);
    EXPECT_EQ(cut[0].value, 901);
    // The release lies between these samples: 860 is not yet past it, 849 is.
    EXPECT_TRUE(decisions.decide(counts(400, 860), 3).empty()) << "not back by the margin yet";
    EXPECT_EQ(decisions.mask(), 0u);
    decisions.decide(counts(400, 849), 4);
    // Released, A is wanted on again by the heat rule, but the forced switch at 2 s counts among
    // its recent switches.
    EXPECT_EQ(decisions.mask(), 0u) << "let go, the heater waits for its switch count";
}

TEST(RelayDecisions, ARelayALimitAloneSwitchesIsTheOtherWayWhileNoLimitHoldsIt) {
    const ControlRules rules = rules_of("limit D off when input 0 above 800 margin 100\nsafe D off\n");
    // 0x8 is relay D on, and the limit is its only rule.
    RelayDecisions decisions(rules, 0x8, 0);
    EXPECT_TRUE(decisions.decide(counts(750), 1).empty());
    EXPECT_EQ(decisions.decide(counts(801), 2).size(), 1u);
    // 750 is neither above 800 nor past the release, so the limit still holds D off.
    EXPECT_TRUE(decisions.decide(counts(750), 3).empty());
    // 699 is past the release; with no two-level rule on D, the limit turns it back on.
    EXPECT_EQ(decisions.decide(counts(699), 4).size(), 1u);
    EXPECT_EQ(decisions.mask(), 0x8u);
}

TEST(RelayDecisions, LevelsInTheCalibrationsUnitAreComparedInItWhicheverWayTheCountsRun) {
    const ControlRules rules = rules_of("heat A input 0 on below 38degC off above 40degC\nsafe A off\n");
    RelayDecisions decisions(rules, 0, 0);
    InputReadings readings = counts(700);
    readings[0].unit = "degC";
    // 37.5 is below 38 while 700 counts are high, so the calibrated value alone decides.
    readings[0].calibrated = 37.5;  // a thermistor: fewer degrees, more counts
    EXPECT_EQ(decisions.decide(readings, 1).size(), 1u);
    readings[0].calibrated = 40.5;
    readings[0].counts = 300;
    const std::vector<RelaySwitch> off = decisions.decide(readings, 2);
    ASSERT_EQ(off.size(), 1u);
    EXPECT_EQ(off[0].unit, "degC");
    EXPECT_EQ(off[0].value, 40.5);
}

}  // namespace
}  // namespace voka
