/*
 * Tests SamplingSchedule's slots and how it counts missed ones. It checks that slots are computed
 * from the start without drift, and that a late sample fills the latest due slot and counts the
 * skipped ones as missed. It also covers back-to-back sampling, the limits of representable
 * periods, far-future slots, and ends placed on the first slot at or after a time.
 */
#include "library/sampling_schedule.h"

#include <gtest/gtest.h>

#include <limits>

namespace voka {
namespace {

constexpr std::int64_t ms = 1'000'000;

TEST(SamplingScheduleTest, SlotsAreDueFromTheStartWithoutDrift) {
    SamplingSchedule schedule(1000.0, 5 * ms);
    for (int k = 0; k < 3'600'000; ++k) {
        // Checks a sparse sample of the hour's slots: k = 0, 900001, 1800002 and 2700003.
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
    // 1.33 ms is before slot 2 is due at 2 ms, so take() advances only one slot.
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
    // due(30) is round(30 × 333,333,333.3) = 10,000,000,000 ns exactly.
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

TEST(SamplingScheduleTest, APeriodBeyondTheClocksNanosecondsIsNotRepresentable) {
    // 1e-11 per second is a 1e20 ns period, over the 9.2e18 limit; 1.1e-10 gives about 9.09e18 ns,
    // just under.
    EXPECT_FALSE(SamplingSchedule::representable(1e-11));
    EXPECT_FALSE(SamplingSchedule::representable(-1));
    EXPECT_TRUE(SamplingSchedule::representable(1.1e-10));
    EXPECT_TRUE(SamplingSchedule::representable(0));
}

TEST(SamplingScheduleTest, SlotsCenturiesAwayAreDueNeverInsteadOfOverflowing) {
    SamplingSchedule schedule(1.1e-10, 1'000 * ms);
    schedule.take(1'000 * ms);
    EXPECT_EQ(schedule.next_due(), std::numeric_limits<std::int64_t>::max());
    // The estimate is capped at ceil(4e18 / period) = 1, and due(1) is never, so the answer is
    // slot 1.
    EXPECT_EQ(schedule.first_slot_at_or_after(std::numeric_limits<std::int64_t>::max()), 1u);
    // due(2) is never, so now never reaches it and nothing is counted as missed.
    schedule.take(2'000 * ms);
    EXPECT_EQ(schedule.missed(), 0u);
}

TEST(SamplingScheduleTest, TheEndIsTheFirstSlotDueAtOrAfterItAndTheSlotsBeforeItCanBeMissed) {
    SamplingSchedule schedule(3.0, 0);  // slots at 0, 333.3 ms, 666.7 ms, 1 s
    EXPECT_EQ(schedule.first_slot_at_or_after(1'000 * ms), 3u) << "slot 3 is due at the end itself";
    EXPECT_EQ(schedule.first_slot_at_or_after(1'000 * ms + 1), 4u);
    EXPECT_EQ(schedule.first_slot_at_or_after(0), 0u);
    schedule.take(0);
    // Slot 0 was taken, so slots 1 and 2 are missed.
    schedule.miss_until(3);
    EXPECT_EQ(schedule.missed(), 2u);
    EXPECT_EQ(schedule.next_slot(), 3u);
    schedule.miss_until(1);
    EXPECT_EQ(schedule.missed(), 2u) << "never backwards";
}

}  // namespace
}  // namespace voka
