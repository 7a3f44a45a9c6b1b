// The queue between a thread that takes samples and one that uses them: in order, a full queue
// drops and counts, each sample's missed slots, the end seen only once all is taken.
#include "library/sample_queue.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace voka {
namespace {

voka_sample at(double time) { return {time, {static_cast<unsigned>(time), 0}}; }

TEST(SampleQueueTest, HandsOutInOrderAcrossTheWrapAndCountsTheDroppedWithTheSampleAfterThem) {
    auto queue = SampleQueue::create(3);
    ASSERT_TRUE(queue);
    std::uint64_t missed = 0, dropped = 0;
    voka_sample out[4];
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 5; ++i) queue->push(at(round * 10 + i), round * 10 + i);
        ASSERT_EQ(queue->take(out, 4, missed, dropped), 3u);
        EXPECT_EQ(out[0].time, round * 10);
        EXPECT_EQ(out[2].time, round * 10 + 2);
        EXPECT_EQ(missed, static_cast<std::uint64_t>(round * 10 + 2));
        // The two that found it full are said with the first sample after them, the next round's.
        EXPECT_EQ(dropped, round == 0 ? 0u : 2u);
    }
    // Nothing new: the missed count stays that of the last sample taken, nothing more dropped.
    EXPECT_EQ(queue->take(out, 4, missed, dropped), 0u);
    EXPECT_EQ(missed, 22u);
    EXPECT_EQ(dropped, 0u);
    // The run ended: those dropped after the last sample are said once.
    queue->finish(VOKA_OK);
    EXPECT_EQ(queue->take(out, 4, missed, dropped), 0u);
    EXPECT_EQ(dropped, 2u);
    EXPECT_EQ(queue->take(out, 4, missed, dropped), 0u);
    EXPECT_EQ(dropped, 0u);
}

TEST(SampleQueueTest, TheEndIsSeenOnlyOnceEverySampleIsTaken) {
    auto queue = SampleQueue::create(4);
    ASSERT_TRUE(queue);
    queue->push(at(1), 0);
    EXPECT_FALSE(queue->drained());
    queue->finish(VOKA_E_LOST);
    EXPECT_FALSE(queue->drained());
    std::uint64_t missed = 0, dropped = 0;
    voka_sample out[2];
    EXPECT_EQ(queue->take(out, 2, missed, dropped), 1u);
    EXPECT_TRUE(queue->drained());
    EXPECT_EQ(queue->code(), VOKA_E_LOST);
}

TEST(SampleQueueTest, ANoneOrImpossibleCapacityIsRefused) {
    EXPECT_FALSE(SampleQueue::create(0));
    EXPECT_FALSE(SampleQueue::create(SIZE_MAX));
}

TEST(SampleQueueTest, TwoThreadsLoseNothingTheyDoNotCount) {
    auto queue = SampleQueue::create(64);
    ASSERT_TRUE(queue);
    constexpr int pushed = 200000;
    std::thread pusher([&] {
        for (int i = 0; i < pushed; ++i) queue->push(at(i), i);
        queue->finish(VOKA_OK);
    });
    std::vector<double> times;
    std::uint64_t missed = 0, dropped = 0, all_dropped = 0;
    voka_sample out[16];
    while (!queue->drained()) {
        const std::size_t taken = queue->take(out, 16, missed, dropped);
        all_dropped += dropped;
        for (std::size_t i = 0; i < taken; ++i) times.push_back(out[i].time);
    }
    pusher.join();
    EXPECT_EQ(times.size() + all_dropped, static_cast<std::size_t>(pushed));
    for (std::size_t i = 1; i < times.size(); ++i) ASSERT_LT(times[i - 1], times[i]);
}

}  // namespace
}  // namespace voka
