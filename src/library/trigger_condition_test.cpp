// The trigger's rule, sample by sample: where it arms, where it fires.
#include "library/trigger_condition.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace voka {
namespace {

// A sequence of input counts fed to a TriggerWatch in order, with the index of the sample that
// should fire.
struct WatchCase {
    const char* name;
    const char* condition;
    unsigned hysteresis;
    unsigned may_arm_from;  // the first sample that may arm it (the pre-trigger buffer full)
    std::vector<unsigned> counts;
    int trigger_at;  // the sample that triggers; -1: none
};

class TriggerWatchTest : public ::testing::TestWithParam<WatchCase> {};

// The watch is built from the parsed text, so each case also checks the parser's levels and
// hysteresis.
TEST_P(TriggerWatchTest, FiresAtTheFirstCrossingOnceArmed) {
    TriggerCondition condition;
    std::string_view problem;
    ASSERT_TRUE(parse_trigger_condition(GetParam().condition, GetParam().hysteresis, condition, problem)) << problem;
    TriggerWatch watch(condition);
    int fired = -1;
    for (unsigned i = 0; i < GetParam().counts.size(); ++i) {
        // Sample i may arm the watch only from may_arm_from on. The loop stops at the first sample
        // that fires, so only the first crossing counts.
        if (watch.sees(GetParam().counts[i], i >= GetParam().may_arm_from)) {
            fired = static_cast<int>(i);
            break;
        }
    }
    EXPECT_EQ(fired, GetParam().trigger_at);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, TriggerWatchTest,
    ::testing::Values(
        WatchCase{"rises_through", "input0>512", 0, 0, {500, 512, 513}, 2},
        WatchCase{"above_from_the_start_is_no_rise", "input0>512", 0, 0, {600, 700, 800}, -1},
        WatchCase{"at_the_level_is_not_above", "input0>512", 0, 0, {500, 512, 512}, -1},
        WatchCase{"falls_through", "input1<100", 0, 0, {200, 100, 99}, 2},
        WatchCase{"rising_does_not_fire_falling", "input0>512", 0, 0, {600, 400, 300}, -1},
        WatchCase{"not_before_the_buffer_is_full", "input0>512", 0, 3, {500, 600, 500, 500, 600}, 4},
        WatchCase{"wandering_at_the_level_with_hysteresis", "input0>512", 4, 0, {512, 510, 509, 600}, -1},
        WatchCase{"far_enough_below_arms", "input0>512", 4, 0, {508, 512, 513}, 2},
        WatchCase{"armed_stays_armed", "input0>512", 4, 0, {400, 511, 512, 700}, 3},
        WatchCase{"volts_level_is_a_fraction_of_counts", "input0>2.5V", 0, 0, {511, 512, 513}, 2},
        WatchCase{"falling_hysteresis", "input1<2.5V", 10, 0, {515, 400, 530, 500}, 3},
        WatchCase{"spaces_as_people_type_them", " input0 > 512 ", 0, 0, {500, 513}, 1},
        WatchCase{"space_before_the_volts", "input1 < 2.5 V", 0, 0, {600, 511}, 1},
        WatchCase{"highest_level_that_fires", "input0>1022", 0, 0, {1022, 1023}, 1},
        WatchCase{"lowest_level_that_fires", "input0<1", 0, 0, {1, 0}, 1},
        WatchCase{"volts_just_below_the_top", "input0>4.99V", 0, 0, {1000, 1022}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

struct BadCase {
    const char* name;
    const char* condition;
    unsigned hysteresis;
    const char* problem;
};

class BadTriggerTest : public ::testing::TestWithParam<BadCase> {};

// Only a fragment of the problem is matched, so the wording can change around it.
TEST_P(BadTriggerTest, IsRefusedSayingWhatIsWrong) {
    TriggerCondition condition;
    std::string_view problem;
    EXPECT_FALSE(parse_trigger_condition(GetParam().condition, GetParam().hysteresis, condition, problem));
    EXPECT_NE(problem.find(GetParam().problem), std::string_view::npos) << problem;
}

// A level of 1024 counts or 6 V is out of range. In 2,5V and 5 12, text is left after the number.
// 5 V is 1024 counts and 4.996 V is just over 1023, so no input can rise through them. For the
// hysteresis cases, 10 minus 11 and 1000 plus 24 put the arming level outside 0 to 1023.
INSTANTIATE_TEST_SUITE_P(
    Conditions, BadTriggerTest,
    ::testing::Values(BadCase{"no_such_input", "input2>5", 0, "input0 and input1"},
                      BadCase{"input_not_a_number", "inputA>5", 0, "input0 and input1"},
                      BadCase{"count_above_1023", "input0>1024", 0, "0 to 1023"},
                      BadCase{"volts_above_5", "input0>6V", 0, "0 to 5"},
                      BadCase{"negative_level", "input0>-1", 0, "0 to 1023"},
                      BadCase{"comma_as_the_point", "input0>2,5V", 0, "0 to 5"},
                      BadCase{"equals_is_no_crossing", "input0=5", 0, "not a condition"},
                      BadCase{"level_missing", "input0>", 0, "0 to 1023"},
                      BadCase{"empty", "", 0, "not a condition"},
                      BadCase{"space_inside_the_input", "in put0>5", 0, "not a condition"},
                      BadCase{"space_inside_the_level", "input0>5 12", 0, "0 to 1023"},
                      // Levels the input can never cross: counts and volts, with the same words.
                      BadCase{"rise_above_the_top_count", "input0>1023", 0, "could never fire"},
                      BadCase{"rise_above_5_volts", "input0>5V", 0, "could never fire"},
                      BadCase{"rise_above_the_top_in_volts", "input1>4.996V", 0, "could never fire"},
                      BadCase{"fall_below_0", "input0<0", 0, "could never fire"},
                      BadCase{"fall_below_0_volts", "input1 < 0V", 0, "could never fire"},
                      BadCase{"hysteresis_below_0", "input0>10", 11, "never arm"},
                      BadCase{"hysteresis_above_1023", "input1<1000", 24, "never arm"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace voka
