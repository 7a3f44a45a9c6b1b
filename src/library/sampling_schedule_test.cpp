#include "library/sampling_schedule.h"

#include <gtest/gtest.h>

namespace voka {
namespace {

constexpr std::int64_t ms = 1'000'000;

TEST(SamplingScheduleTest, SlotsAreDueFromTheStartWithoutDrift) {
    SamplingSchedule schedule(1000.0, 5 * ms);
    for (int k = 0; k < 3'600'000; ++k) {
        if (k % 900'001 == 0) {
            EXPECT_EQ(schedule.next_due(), 5 * ms + k * ms) << k;
        }
        schedule.take(schedule.next_due());
    }
    EXPECT_EQ(schedule.next_due(), 5 * ms + 3'600'000 * ms) << "an hour at 1 kHz, to the nanosecond";
    EXPECT_EQ(schedule.missed(), 0u);
}

TEST(SamplingScheduleTest, AThirdOfASlotLateIsLateButNothingIsMissed) {
    SamplingSchedule schedule(1000.0, 0);
    schedule.take(0);
    schedule.take(ms + ms / 3);
    EXPECT_EQ(schedule.missed(), 0u);
    EXPECT_EQ(schedule.next_due(), 2 * ms) << "the schedule, not the late sample, sets the next slot";
}

TEST(SamplingScheduleTest, ALateSampleFillsTheLatestSlotDueAndTheOthersAreMissedNotCaughtUp) {
    SamplingSchedule schedule(1000.0, 0);
    schedule.take(0);
    schedule.take(5 * ms + ms / 2);  // slots 1 to 5 were due: 1 to 4 are lost, 5 is taken late
    EXPECT_EQ(schedule.missed(), 4u);
    EXPECT_EQ(schedule.next_due(), 6 * ms) << "no burst: the next sample waits for its slot";
    schedule.take(6 * ms);
    EXPECT_EQ(schedule.missed(), 4u);
}

TEST(SamplingScheduleTest, ASlowRateWithAnOddPeriodStaysOnItsSlots) {
    SamplingSchedule schedule(3.0, 0);  // a third of a second
    for (int k = 0; k < 30; ++k) schedule.take(schedule.next_due());
    EXPECT_EQ(schedule.next_due(), 10'000 * ms);
}

TEST(SamplingScheduleTest, BackToBackEverySampleIsDueAtOnceAndNoneIsMissed) {
    SamplingSchedule schedule(0.0, 7);
    schedule.take(7);
    schedule.take(1'000 * ms);
    EXPECT_EQ(schedule.next_due(), 7);
    EXPECT_EQ(schedule.missed(), 0u);
}

}  // namespace
}  // namespace voka
