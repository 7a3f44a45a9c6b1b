// The rules file: what each rule says, and every refusal told with its line.
#include "control_rules.h"

#include <gtest/gtest.h>

namespace voka {
namespace {

// A failed read is reported with the reader's own error. An empty ControlRules is then returned,
// so the test goes on to fail its checks instead of reading an empty optional.
ControlRules read_good(std::string_view text) {
    const RulesReading reading = read_control_rules(text);
    EXPECT_TRUE(reading.rules.has_value()) << reading.error;
    return reading.rules.value_or(ControlRules{});
}

TEST(ControlRules, AHeaterACoolerALimitAndTheRelaysOwnRulesAreReadAsWritten) {
    const ControlRules rules = read_good(
        "# a bath\n"
        "heat A input 0 on below 500 off above 520   # counts\n"
        "\n"
        "cool C input 1 on above 2.9V off below 2.7V\r\n"
        "limit A off when input 0 above 900 margin 20\n"
        "limit C on when input 1 below 38degC margin 0.5degC\n"
        "minimum A on 10 off 2.5\n"
        "switches A 20 per 60\n"
        "switches C 100\n"
        "safe A off\n"
        "safe C on\n"
        "stale 0.5\n");
    ASSERT_EQ(rules.two_level.size(), 2u);
    const TwoLevelRule& heater = rules.two_level[0];
    EXPECT_EQ(heater.line, 2u);
    EXPECT_EQ(heater.relay, 0u);
    EXPECT_EQ(heater.input, 0u);
    EXPECT_TRUE(heater.on_when_low);
    EXPECT_EQ(heater.low.number, 500);
    EXPECT_EQ(heater.high.number, 520);
    EXPECT_EQ(heater.low.unit, "");
    // The cooler's "off below 2.7V" becomes low and its "on above 2.9V" becomes high, the reverse
    // of a heater's word order.
    const TwoLevelRule& cooler = rules.two_level[1];
    EXPECT_FALSE(cooler.on_when_low);
    EXPECT_EQ(cooler.low.number, 2.7);
    EXPECT_EQ(cooler.high.number, 2.9);
    EXPECT_EQ(cooler.high.unit, "V");

    ASSERT_EQ(rules.limits.size(), 2u);
    EXPECT_FALSE(rules.limits[0].forced_on);
    EXPECT_TRUE(rules.limits[0].beyond_is_above);
    EXPECT_EQ(rules.limits[0].release.number, 880) << "back by the margin, below an upper limit";
    EXPECT_TRUE(rules.limits[1].forced_on);
    EXPECT_FALSE(rules.limits[1].beyond_is_above);
    EXPECT_EQ(rules.limits[1].release.number, 38.5) << "back by the margin, above a lower limit";
    EXPECT_EQ(rules.limits[1].release.unit, "degC");

    EXPECT_EQ(rules.relays[0].minimum_on_seconds, 10);
    EXPECT_EQ(rules.relays[0].minimum_off_seconds, 2.5);
    // most_switches is an optional, compared here with 20u through the optional's comparison with
    // a plain value.
    EXPECT_EQ(rules.relays[0].most_switches, 20u);
    EXPECT_EQ(rules.relays[0].switch_window_seconds, 60);
    EXPECT_EQ(rules.relays[2].most_switches, 100u);
    EXPECT_EQ(rules.relays[2].switch_window_seconds, 3600) << "an hour unless the rules say";
    EXPECT_EQ(rules.stale_seconds, 0.5);
    EXPECT_EQ(rules.controlled_mask(), 0x5u) << "B and D are no one's here";
    // Only C is safe on, so only bit 2 is set. A, though controlled, adds nothing because its safe
    // state is off.
    EXPECT_EQ(rules.safe_mask(), 0x4u);
}

TEST(ControlRules, ALimitAloneControlsItsRelayAndTheDefaultsHold) {
    // A limit rule and a safe rule are enough: a relay needs no two-level rule to be controlled.
    const ControlRules rules = read_good("limit D off when input 1 above 3V margin 0.1V\nsafe D off\n");
    // D is relay 3, so bit 3: 0x8.
    EXPECT_EQ(rules.controlled_mask(), 0x8u);
    EXPECT_EQ(rules.stale_seconds, 1);
    EXPECT_EQ(rules.relays[3].minimum_on_seconds, 0);
    EXPECT_FALSE(rules.relays[3].most_switches.has_value());
}

TEST(ControlRules, EveryRefusalNamesItsLineAndWhatIsWrong) {
    const std::string heater = "heat A input 0 on below 500 off above 520\n";
    struct Refusal {
        std::string text;
        std::string error;
    };
    // Each expected string is the whole error for the first problem in its text. The first two
    // cases carry no line number because they fail the check on the whole file. The last cases
    // show which line finish reports: a relay with no safe state is reported on the line that
    // first named it (2, after a comment), and an unswitched relay on the line of the safe or
    // minimum rule that named it.
    const Refusal refusals[] = {
        {"", "no rule switches a relay (heat, cool or limit)"},
        {"# nothing\nsafe A off\n", "no rule switches a relay (heat, cool or limit)"},
        {"warm A input 0\n", "line 1: \"warm\" is no rule (heat, cool, limit, minimum, switches, safe, stale)"},
        {"heat E input 0 on below 500 off above 520\n", "line 1: \"E\" is not a relay (A, B, C or D)"},
        {"heat A input 2 on below 500 off above 520\n", "line 1: \"2\" is not an input (0 or 1)"},
        {"heat A input 0 on above 500 off below 520\n",
         "line 1: \"above\" where the rule has \"below\" (\"heat * input * on below * off above *\")"},
        {"heat A input 0 on below 500\n", "line 1: too short, the rule is \"heat * input * on below * off above *\""},
        {"heat A input 0 on below 500 off above 520 now\n",
         "line 1: \"now\" after the end of \"heat * input * on below * off above *\""},
        {"heat A input 0 on below 520 off above 500\n", "line 1: the on level is not below the off level"},
        {"cool A input 0 on above 500 off below 500\n", "line 1: the off level is not below the on level"},
        {"heat A input 0 on below 2V off above 520\n", "line 1: both levels of a rule are in one unit"},
        {"heat A input 0 on below warm off above 520\n",
         "line 1: \"warm\" is not a level (a number, then V or a unit if any)"},
        {heater + "safe A off\nheat A input 1 on below 1 off above 2\n",
         "line 3: relay A already has its two levels on line 1"},
        {heater + "limit A shut when input 0 above 900 margin 5\n", "line 2: \"shut\" is not a relay state (on or off)"},
        {heater + "limit A off when input 0 over 900 margin 5\n", "line 2: \"over\" is not above or below"},
        {heater + "limit A off when input 0 above 900 margin 0\n", "line 2: the margin is above 0"},
        {heater + "limit A off when input 0 above 4V margin 5\n", "line 2: the margin is in the level's unit"},
        {heater + "minimum A on -1\n", "line 2: \"-1\" is not a number of seconds (0 or more)"},
        {heater + "minimum A on\n", "line 2: too short, the rule is \"minimum * on * off *\""},
        {heater + "switches A 2.5\n", "line 2: \"2.5\" is not a number of switches (a whole number from 1)"},
        {heater + "switches A 0\n", "line 2: \"0\" is not a number of switches (a whole number from 1)"},
        {heater + "switches A 5 per 0\n", "line 2: the window is longer than 0 seconds"},
        {heater + "safe A off\nsafe A on\n", "line 3: relay A has its safe state already"},
        {heater + "safe A off\nstale 0\n", "line 3: the time to stale is longer than 0 seconds"},
        {"# the bath\n" + heater, "line 2: relay A has no safe state (add \"safe A off\" or on)"},
        {heater + "safe A off\nsafe B off\n", "line 3: relay B is switched by no heat, cool or limit rule"},
        {heater + "safe A off\nminimum C on 5\n", "line 3: relay C is switched by no heat, cool or limit rule"},
    };
    // Each case must give no rules and exactly its error. The text is printed on a failure to show
    // which case failed.
    for (const Refusal& refusal : refusals) {
        const RulesReading reading = read_control_rules(refusal.text);
        EXPECT_FALSE(reading.rules.has_value()) << refusal.text;
        EXPECT_EQ(reading.error, refusal.error) << refusal.text;
    }
}

}  // namespace
}  // namespace voka
