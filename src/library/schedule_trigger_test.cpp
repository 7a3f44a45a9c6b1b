// A schedule that starts on a trigger, over the moving simulated box.
#include "kodrun_voka.h"

#include "testing/temporary_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include <time.h>

namespace {

double monotonic_seconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

class TriggerTest : public ::testing::Test {
protected:
    void TearDown() override {
        voka_schedule_end(schedule);
        voka_close(box);
    }

    void start(const std::string& inputs, double rate) {
        std::ofstream(state) << "data=0x00\n" << inputs;
        ASSERT_EQ(voka_open(&box, ("sim:" + state).c_str()), VOKA_OK);
        ASSERT_EQ(voka_schedule_start(box, rate, &schedule), VOKA_OK);
    }

    // Takes until the end or an error, which it answers.
    int take_all() {
        for (;;) {
            voka_sample some[64];
            std::size_t taken = 0;
            const int error = voka_schedule_take(schedule, some, std::size(some), &taken);
            samples.insert(samples.end(), some, some + taken);
            if (error != VOKA_OK || voka_schedule_ended(schedule)) return error;
        }
    }

    std::size_t before_zero() const {
        std::size_t count = 0;
        while (count < samples.size() && samples[count].time < 0) ++count;
        return count;
    }

    voka::testing::TemporaryFolder scratch{"voka-trigger"};
    std::string state = scratch.file("box");
    voka_box* box = nullptr;
    voka_schedule* schedule = nullptr;
    std::vector<voka_sample> samples;
};

TEST_F(TriggerTest, ARisingSineStartsTheRecordingWithItsPreTriggerTimeBeforeIt) {
    start("input0=sine 0.2\ninput1=300\n", 1000);
    ASSERT_EQ(voka_schedule_set_trigger(schedule, "input0>512", 0, 0.05, 5), VOKA_OK);
    ASSERT_EQ(voka_schedule_set_end(schedule, 0, 0.1), VOKA_OK);
    ASSERT_EQ(take_all(), VOKA_OK);
    const std::size_t zero = before_zero();
    EXPECT_EQ(zero, 50u) << "the whole pre-trigger time, 0.05 s at 1000 a second";
    ASSERT_LT(zero, samples.size());
    ASSERT_GT(zero, 0u);
    EXPECT_EQ(samples[zero].time, 0.0);
    EXPECT_GT(samples[zero].counts[0], 512u);
    EXPECT_LE(samples[zero - 1].counts[0], 512u);
    EXPECT_LT(samples[zero - 1].counts[0], samples[zero + 1].counts[0]) << "on the rising side";
    EXPECT_LE(samples.front().time, -0.049) << "the whole pre-trigger time, more where slots were missed";
    EXPECT_LT(samples.back().time, 0.1);
    // Every slot from the oldest kept to the end is a sample or a miss: the kept ones' 50 and
    // those missed among them, then the 0.1 s after the trigger (one more where the trigger's
    // sample came late in its slot).
    const double slots = static_cast<double>(samples.size() + voka_schedule_missed(schedule));
    EXPECT_NEAR(slots, -samples.front().time * 1000 + 100.5, 1.5);
    for (std::size_t i = 1; i < samples.size(); ++i) ASSERT_LT(samples[i - 1].time, samples[i].time);
    EXPECT_EQ(voka_schedule_triggered(schedule), 1);
}

// While it waits, a watching take shows every sample it reads, on the slots from the schedule's
// first sample, without making any of them the recording's; the kept ones still go out first.
TEST_F(TriggerTest, AWatchingTakeShowsTheInputsAtTheRateWhileTheTriggerIsAwaited) {
    const double step_at = monotonic_seconds() + 0.1;
    start("input0=step 100 700 " + std::to_string(step_at) + "\ninput1=300\n", 1000);
    ASSERT_EQ(voka_schedule_set_trigger(schedule, "input0>512", 0, 0.005, 5), VOKA_OK);
    ASSERT_EQ(voka_schedule_set_end(schedule, 3, 0), VOKA_OK);
    voka_sample some[8];
    voka_sample seen[20];
    std::size_t taken = 9;
    std::size_t seen_taken = 0;
    ASSERT_EQ(voka_schedule_take_watching(schedule, some, std::size(some), &taken, seen, std::size(seen), &seen_taken),
              VOKA_OK);
    EXPECT_EQ(taken, 0u) << "nothing of the recording before the trigger";
    ASSERT_EQ(seen_taken, 8u) << "back after as many samples as asked for";
    EXPECT_EQ(seen[0].time, 0.0) << "times from the schedule's first sample";
    for (std::size_t i = 0; i < seen_taken; ++i) {
        EXPECT_EQ(seen[i].counts[0], 100u);
        // One a slot, each in its own slot or a later one where slots were missed.
        EXPECT_GE(seen[i].time, 0.001 * static_cast<double>(i) - 1e-6) << i;
        if (i > 0) {
            EXPECT_GT(seen[i].time, seen[i - 1].time) << i;
        }
    }
    std::vector<voka_sample> all_seen(seen, seen + seen_taken);
    while (!voka_schedule_ended(schedule)) {
        ASSERT_EQ(voka_schedule_take_watching(schedule, some, std::size(some), &taken, seen, 3, &seen_taken), VOKA_OK);
        EXPECT_LE(seen_taken, 3u);
        all_seen.insert(all_seen.end(), seen, seen + seen_taken);
        samples.insert(samples.end(), some, some + taken);
    }
    EXPECT_EQ(before_zero(), 5u);
    ASSERT_EQ(samples.size(), 8u);
    EXPECT_EQ(samples[5].counts[0], 700u);
    // The trigger's own sample is the last one seen; none after it.
    EXPECT_EQ(all_seen.back().counts[0], 700u);
    for (std::size_t i = 1; i < all_seen.size(); ++i) ASSERT_LT(all_seen[i - 1].time, all_seen[i].time);
}

TEST_F(TriggerTest, TheCountCountsFromTheTriggerAndTheKeptSamplesComeOnTop) {
    start("input0=sine 0.1\ninput1=300\n", 1000);
    ASSERT_EQ(voka_schedule_set_trigger(schedule, "input0>512", 0, 0.02, 5), VOKA_OK);
    ASSERT_EQ(voka_schedule_set_end(schedule, 10, 0), VOKA_OK);
    ASSERT_EQ(take_all(), VOKA_OK);
    EXPECT_EQ(before_zero(), 20u);
    EXPECT_EQ(samples.size(), 30u);
}

TEST_F(TriggerTest, AFallingLevelInVoltsTriggersAtTheStepDown) {
    const double step_at = monotonic_seconds() + 0.2;
    start("input0=0\ninput1=step 600 400 " + std::to_string(step_at) + "\n", 500);
    ASSERT_EQ(voka_schedule_set_trigger(schedule, "input1<2.5V", 0, 0.01, 5), VOKA_OK);
    ASSERT_EQ(voka_schedule_set_end(schedule, 3, 0), VOKA_OK);
    ASSERT_EQ(take_all(), VOKA_OK);
    ASSERT_EQ(before_zero(), 5u);
    EXPECT_EQ(samples[4].counts[1], 600u);
    EXPECT_EQ(samples[5].counts[1], 400u);
    EXPECT_EQ(samples[5].time, 0.0);
}

// A fixed count at the level, then a step up: with a hysteresis the input never was far enough
// below the level, so the step is no trigger, and the timeout ends the wait.
TEST_F(TriggerTest, AHysteresisIgnoresASignalThatOnlyWandersAtTheLevel) {
    for (const unsigned hysteresis : {0u, 4u}) {
        SCOPED_TRACE(hysteresis);
        const double step_at = monotonic_seconds() + 0.15;
        start("input0=step 512 600 " + std::to_string(step_at) + "\ninput1=0\n", 1000);
        ASSERT_EQ(voka_schedule_set_trigger(schedule, "input0>512", hysteresis, 0, 0.5), VOKA_OK);
        ASSERT_EQ(voka_schedule_set_end(schedule, 1, 0), VOKA_OK);
        const int error = take_all();
        if (hysteresis == 0) {
            EXPECT_EQ(error, VOKA_OK);
            ASSERT_EQ(samples.size(), 1u);
            EXPECT_EQ(samples[0].counts[0], 600u);
        } else {
            EXPECT_EQ(error, VOKA_E_NO_TRIGGER);
            EXPECT_TRUE(samples.empty());
        }
        voka_schedule_end(schedule);
        schedule = nullptr;
        voka_close(box);
        box = nullptr;
        samples.clear();
    }
}

TEST_F(TriggerTest, NoTriggerWithinTheTimeoutEndsTheWaitForGoodWithItsOwnCode) {
    start("input0=100\ninput1=200\n", 1000);
    ASSERT_EQ(voka_schedule_set_trigger(schedule, "input0>512", 0, 0.01, 0.3), VOKA_OK);
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(take_all(), VOKA_E_NO_TRIGGER);
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    EXPECT_GE(waited, 0.29);
    EXPECT_TRUE(samples.empty());
    EXPECT_EQ(voka_schedule_triggered(schedule), 0);
    voka_sample sample{};
    std::size_t taken = 0;
    EXPECT_EQ(voka_schedule_take(schedule, &sample, 1, &taken), VOKA_E_NO_TRIGGER);
    EXPECT_EQ(taken, 0u);
    EXPECT_STREQ(voka_error_name(VOKA_E_NO_TRIGGER), "VOKA_E_NO_TRIGGER");
}

// The caller hears back while the trigger is awaited, and can show the inputs meanwhile.
TEST_F(TriggerTest, WhileWaitingATakeReturnsEmptyHandedWithTheLatestSampleToShow) {
    start("input0=100\ninput1=200\n", 1000);
    ASSERT_EQ(voka_schedule_set_trigger(schedule, "input0>512", 0, 0, 0), VOKA_OK);
    voka_sample latest{};
    EXPECT_EQ(voka_schedule_latest(schedule, &latest), 0) << "no sample yet";
    // Back after the samples asked for (their slots: 9 ms from the first), nothing handed out...
    std::vector<voka_sample> some(10);
    std::size_t taken = 99;
    EXPECT_EQ(voka_schedule_take(schedule, some.data(), some.size(), &taken), VOKA_OK);
    EXPECT_EQ(taken, 0u);
    EXPECT_EQ(voka_schedule_ended(schedule), 0);
    ASSERT_EQ(voka_schedule_latest(schedule, &latest), 1);
    EXPECT_EQ(latest.counts[0], 100u);
    EXPECT_EQ(latest.counts[1], 200u);
    EXPECT_GE(latest.time, 0.009);
    EXPECT_LT(latest.time, 0.09);
    // ...or after a tenth of a second, however many were asked for.
    some.resize(100'000);
    EXPECT_EQ(voka_schedule_take(schedule, some.data(), some.size(), &taken), VOKA_OK);
    EXPECT_EQ(taken, 0u);
    ASSERT_EQ(voka_schedule_latest(schedule, &latest), 1);
    EXPECT_GE(latest.time, 0.1);
    EXPECT_LT(latest.time, 5.0);
}

TEST_F(TriggerTest, ATriggerThatCannotBeKeptIsRefusedWithAdvice) {
    start("input0=100\ninput1=200\n", 0);
    EXPECT_EQ(voka_schedule_set_trigger(schedule, "input0>512", 0, 0.1, 0), VOKA_E_ARGUMENT);
    char advice[200];
    voka_advice(advice, sizeof advice);
    EXPECT_NE(std::string(advice).find("steady rate"), std::string::npos) << advice;
    EXPECT_EQ(voka_schedule_set_trigger(schedule, "input2>5", 0, 0, 0), VOKA_E_ARGUMENT);
    voka_advice(advice, sizeof advice);
    EXPECT_NE(std::string(advice).find("input0 and input1"), std::string::npos) << advice;
    EXPECT_EQ(voka_schedule_set_trigger(schedule, "input0>5", 0, -1, 0), VOKA_E_ARGUMENT);
    EXPECT_EQ(voka_schedule_set_trigger(schedule, "input0>5", 0, 0, NAN), VOKA_E_ARGUMENT);
    // Back to back, a trigger without a pre-trigger time is fine.
    EXPECT_EQ(voka_schedule_set_trigger(schedule, "input0>5", 0, 0, 0), VOKA_OK);
    voka_sample sample{};
    std::size_t taken = 0;
    voka_schedule_take(schedule, &sample, 1, &taken);
    EXPECT_EQ(voka_schedule_set_trigger(schedule, "input0>5", 0, 0, 0), VOKA_E_ARGUMENT) << "after the first sample";
}

}  // namespace
