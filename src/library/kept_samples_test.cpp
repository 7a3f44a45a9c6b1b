// The samples kept before a trigger: a fixed buffer, oldest out first, misses among them known.
#include "library/kept_samples.h"

#include <gtest/gtest.h>

namespace voka {
namespace {

KeptSample at(std::int64_t time, std::uint32_t missed_before = 0) {
    return {time, {static_cast<std::uint16_t>(time), 0}, missed_before};
}

TEST(KeptSamplesTest, KeepsTheLastOnesInTheirOrderWhateverHowManyCame) {
    KeptSamples kept;
    ASSERT_TRUE(kept.reserve(3));
    for (std::int64_t time = 1; time <= 10; ++time) kept.keep(at(time));
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept.take_oldest().time, 8);
    EXPECT_EQ(kept.take_oldest().time, 9);
    EXPECT_EQ(kept.take_oldest().time, 10);
    EXPECT_EQ(kept.size(), 0u);
}

TEST(KeptSamplesTest, CountsOnlyTheMissesBetweenTheOnesKept) {
    KeptSamples kept;
    ASSERT_TRUE(kept.reserve(3));
    kept.keep(at(1, 7));  // the misses before the oldest are not among them
    kept.keep(at(2, 1));
    kept.keep(at(3, 2));
    EXPECT_EQ(kept.missed_among(), 3u);
    kept.keep(at(4, 0));  // 1 goes, and with it the miss before 2
    EXPECT_EQ(kept.missed_among(), 2u);
    kept.take_oldest();
    EXPECT_EQ(kept.missed_among(), 0u);
}

TEST(KeptSamplesTest, ACapacityOfNoneKeepsNothing) {
    KeptSamples kept;
    ASSERT_TRUE(kept.reserve(0));
    kept.keep(at(1));
    EXPECT_EQ(kept.size(), 0u);
    EXPECT_TRUE(kept.full());
}

}  // namespace
}  // namespace voka
