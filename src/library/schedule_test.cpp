// A schedule's end, stop and counts, back to back over a port that answers at once.
#include "library/schedule.h"

#include "library/library_box.h"
#include "testing/fake_shared_port.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace voka {
namespace {

// Each test runs on a schedule started at rate 0, back to back; the ASSERT in SetUp skips the test
// body if the start fails, and TearDown ends whatever schedule was started.
class ScheduleTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(box.start_schedule(0, schedule), VOKA_OK); }
    void TearDown() override { end_schedule(schedule); }

    // Takes in pieces of `piece` until the end, which it answers with the samples' count.
    std::size_t take_to_the_end(std::size_t piece) {
        // Stops after 1000 rounds, so a schedule that never ends fails the count instead of
        // hanging. With an end of 10 and pieces of 3, the takes add 3, 3, 3 and then 1.
        std::vector<voka_sample> some(piece);
        std::size_t all = 0;
        for (int round = 0; round < 1000 && !schedule->ended(); ++round) {
            std::size_t taken = 0;
            EXPECT_EQ(schedule->take(some.data(), some.size(), &taken), VOKA_OK);
            all += taken;
        }
        return all;
    }

    std::unique_ptr<testing::FakeSharedPort> owned = std::make_unique<testing::FakeSharedPort>();
    // Bound before `owned` is moved into `box` on the next line; the declaration order keeps this
    // reference on the port the box now owns, so a test can change it, as the lost-port test does.
    testing::FakeSharedPort& port = *owned;
    LibraryBox box{std::move(owned), 0x378};
    Schedule* schedule = nullptr;
};

TEST_F(ScheduleTest, ACountEndsItHoweverTheSamplesAreAskedFor) {
    ASSERT_EQ(schedule->set_end(10, 0), VOKA_OK);
    EXPECT_EQ(take_to_the_end(3), 10u);
    voka_sample sample{};
    // Starts at 7 so the check shows that take writes 0 rather than leaving the value as it was.
    std::size_t taken = 7;
    EXPECT_EQ(schedule->take(&sample, 1, &taken), VOKA_OK);
    EXPECT_EQ(taken, 0u) << "nothing after the end";
}

TEST_F(ScheduleTest, ALargerCountSetAfterTheEndGoesOn) {
    ASSERT_EQ(schedule->set_end(2, 0), VOKA_OK);
    EXPECT_EQ(take_to_the_end(5), 2u);
    // Raising the count past the 2 already taken clears ended, and the next takes add only the 3
    // beyond them.
    ASSERT_EQ(schedule->set_end(5, 0), VOKA_OK);
    EXPECT_FALSE(schedule->ended());
    EXPECT_EQ(take_to_the_end(5), 3u);
}

TEST_F(ScheduleTest, AStopEndsTheNextTakeAndTheLatestSampleStays) {
    voka_sample samples[3]{};
    ASSERT_EQ(schedule->take(samples, 3, nullptr), VOKA_OK);
    // The stop is seen by the next take, which answers VOKA_E_INTERRUPTED; latest still gives the
    // last sample of the first take.
    schedule->stop();
    EXPECT_EQ(schedule->take(samples, 3, nullptr), VOKA_E_INTERRUPTED);
    voka_sample latest{};
    ASSERT_TRUE(schedule->latest(latest));
    EXPECT_EQ(latest.time, samples[2].time);
}

TEST_F(ScheduleTest, BackToBackNoSlotIsMissedAndTheSampleTimeIsFromFirstToLast) {
    voka_sample latest{};
    EXPECT_FALSE(schedule->latest(latest)) << "none before the first sample";
    EXPECT_EQ(schedule->sample_seconds(), 0.0);
    voka_sample samples[50]{};
    ASSERT_EQ(schedule->take(samples, 50, nullptr), VOKA_OK);
    EXPECT_EQ(schedule->missed(), 0u);
    EXPECT_GE(schedule->sample_seconds(), 0.0);
    // The 50 samples span 49 intervals from the first one at time 0 to samples[49], so 49 times
    // the sample time cannot exceed the last time; the 1e-6 allows for rounding.
    EXPECT_LE(schedule->sample_seconds() * 49, samples[49].time + 1e-6);
}

TEST_F(ScheduleTest, ATriggerIsSetBeforeTheFirstSampleOnly) {
    voka_sample sample{};
    ASSERT_EQ(schedule->take(&sample, 1, nullptr), VOKA_OK);
    // One sample has already been taken, so the trigger is refused, and the advice states the
    // rule.
    EXPECT_EQ(schedule->set_trigger("input0>512", 0, 0, 0), VOKA_E_ARGUMENT);
    char advice[200];
    voka_advice(advice, sizeof advice);
    EXPECT_STREQ(advice, "a trigger is set before the schedule's first sample");
}

TEST_F(ScheduleTest, AReadThatLosesThePortIsLostWithNoSampleHandedOut) {
    // With the port lost, the first read fails: the take answers VOKA_E_LOST, and `taken`, preset
    // to 9, comes back 0.
    port.lose = true;
    voka_sample samples[2]{};
    std::size_t taken = 9;
    EXPECT_EQ(schedule->take(samples, 2, &taken), VOKA_E_LOST);
    EXPECT_EQ(taken, 0u);
}

}  // namespace
}  // namespace voka
