#include "settling_window.h"

#include <gtest/gtest.h>

namespace voka {
namespace {

// Settled takes a whole second within one count: not before the second is full, not while an
// older reading further away is still in it.
TEST(SettlingWindow, SettlesOnlyAfterAWholeSecondWithinOneCount) {
    SettlingWindow window;
    for (int i = 0; i <= 50; ++i) window.add(i * 0.01, 300);  // half a second
    EXPECT_FALSE(window.settled());
    for (int i = 51; i <= 100; ++i) window.add(i * 0.01, i % 2 == 0 ? 700 : 701);
    EXPECT_TRUE(window.full());
    EXPECT_FALSE(window.settled()) << "the 300s of the first half are still in it";
    EXPECT_TRUE(window.away_from(300));
    for (int i = 101; i <= 160; ++i) window.add(i * 0.01, i % 2 == 0 ? 700 : 701);
    EXPECT_TRUE(window.settled());
    EXPECT_EQ(window.spread(), 1u);
    EXPECT_NEAR(window.mean(), 700.5, 0.02);
    EXPECT_FALSE(window.away_from(700.5));
}

}  // namespace
}  // namespace voka
