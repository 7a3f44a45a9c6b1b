// A start on a trigger: what it refuses, what it keeps while it waits, when it fires and when
// its wait is over for good.
#include "library/triggered_start.h"

#include "kodrun_voka.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace voka {
namespace {

// Nanoseconds in a millisecond: sample times and timeouts are counted in nanoseconds.
constexpr std::int64_t ms = 1'000'000;

// The library's current advice text, which the refusal tests compare word for word.
std::string advice() {
    char text[700];
    voka_advice(text, sizeof text);
    return text;
}

// The sample is built positionally as its time, the counts of input 0 and the other input, and the
// slots missed just before it.
KeptSample sample(std::int64_t time, std::uint16_t input0, std::uint32_t missed_before = 0) {
    return {time, {input0, 0}, missed_before};
}

struct RefusedTrigger {
    const char* condition;
    double pretrigger;
    double timeout;
    double rate;
    std::string advice;
};

// The null-condition row is refused too, because times are checked before the condition. In the
// last row, 10.0001 s at 1e6 a second rounds to 10000100 samples, above the limit.
const RefusedTrigger refused_triggers[] = {
    {"input0>512", -0.1, 0, 1000, "a time is 0 or more seconds"},
    {"input0>512", 0, -1, 1000, "a time is 0 or more seconds"},
    {nullptr, -1, 0, 1000, "a time is 0 or more seconds"},
    {"input0>512", 0.1, 0, 0,
     "a pre-trigger time needs a steady rate: back to back, how many samples it holds is not known"},
    {"input0>512", 10.0001, 0, 1e6, "a pre-trigger time of more than 10000000 samples at this rate"},
};

TEST(TriggeredStartTest, RefusesTimesItCannotKeepWithWordsThatSaySo) {
    for (const RefusedTrigger& refused : refused_triggers) {
        TriggeredStart start;
        EXPECT_EQ(start.set(refused.condition, 0, refused.pretrigger, refused.timeout, refused.rate), VOKA_E_ARGUMENT)
            << refused.advice;
        EXPECT_EQ(advice(), refused.advice);
        // A fresh start has no trigger, so it is not awaited, and a refusal must not arm one.
        EXPECT_FALSE(start.awaited()) << "a refused trigger leaves the start as it was";
    }
}

TEST(TriggeredStartTest, AConditionItCannotReadIsRefusedAsTheCheckRefusesIt) {
    TriggeredStart start;
    // The condition names an input the parser refuses, so set and check must give the same advice.
    EXPECT_EQ(start.set("input7>1", 0, 0, 0, 1000), VOKA_E_ARGUMENT);
    const std::string set_advice = advice();
    EXPECT_FALSE(set_advice.empty());
    EXPECT_EQ(TriggeredStart::check("input7>1", 0), VOKA_E_ARGUMENT);
    EXPECT_EQ(advice(), set_advice);
    EXPECT_EQ(TriggeredStart::check("input0>1", 0), VOKA_OK);
}

TEST(TriggeredStartTest, FiresOnlyOnceThePretriggerTimeIsFullAndKeepsThoseBeforeItInOrder) {
    TriggeredStart start;
    // 3 ms at 1 kHz: three samples before the trigger's.
    ASSERT_EQ(start.set("input0>512", 0, 0.003, 0, 1000), VOKA_OK);
    ASSERT_TRUE(start.awaited());
    EXPECT_FALSE(start.sees(sample(0, 100)));
    // With one sample kept, the kept samples plus this one make 2, below the count of 3, so the
    // watch is not armed.
    EXPECT_FALSE(start.sees(sample(1 * ms, 600))) << "crossed, but too few samples before it";
    EXPECT_FALSE(start.sees(sample(2 * ms, 100)));
    // Two slots were missed before this sample; the samples are still kept in arrival order.
    EXPECT_FALSE(start.sees(sample(3 * ms, 100, 2)));
    // The ring is full at three, so the sample at 1 ms is dropped for this one.
    EXPECT_FALSE(start.sees(sample(6 * ms, 100)));
    EXPECT_TRUE(start.sees(sample(7 * ms, 700)));
    EXPECT_FALSE(start.awaited());
    std::vector<std::int64_t> times;
    while (start.has_kept()) times.push_back(start.take_kept().time);
    // The samples at 0 and 1 ms were dropped; the trigger's own sample comes last, behind the
    // three before it.
    EXPECT_EQ(times, (std::vector<std::int64_t>{2 * ms, 3 * ms, 6 * ms, 7 * ms}));
}

TEST(TriggeredStartTest, CountsTheMissesAmongTheKeptOnly) {
    TriggeredStart start;
    ASSERT_EQ(start.set("input0>512", 0, 0.002, 0, 1000), VOKA_OK);
    start.sees(sample(0, 100, 9));
    start.sees(sample(1 * ms, 100, 5));
    start.sees(sample(2 * ms, 100, 1));
    // The ring holds the samples at 1 ms (5 missed before it) and 2 ms (1 missed before it). Only
    // the gap between them counts.
    EXPECT_EQ(start.missed_among_kept(), 1u) << "two kept: the misses before the older are not among them";
}

TEST(TriggeredStartTest, TimesOutForGoodOnlyWhileAwaited) {
    TriggeredStart start;
    ASSERT_EQ(start.set("input0>512", 0, 0, 0.5, 1000), VOKA_OK);
    // The timeout is 0.5 s, or 500 ms; 499 ms after the start is still inside it.
    EXPECT_FALSE(start.times_out_at(10 * ms + 499 * ms, 10 * ms));
    EXPECT_FALSE(start.timed_out());
    // The wait ends once time minus start reaches the timeout, so exactly 500 ms is over.
    EXPECT_TRUE(start.times_out_at(10 * ms + 500 * ms, 10 * ms));
    EXPECT_TRUE(start.timed_out());

    TriggeredStart fired;
    ASSERT_EQ(fired.set("input0>512", 0, 0, 0.5, 1000), VOKA_OK);
    fired.sees(sample(0, 100));
    ASSERT_TRUE(fired.sees(sample(1 * ms, 600)));
    // triggered_ is set, so times_out_at returns false whatever the time.
    EXPECT_FALSE(fired.times_out_at(1000 * ms, 0)) << "a trigger that came never times out";
}

TEST(TriggeredStartTest, NoConditionStartsAtOnceAndTimesOutNever) {
    TriggeredStart start;
    ASSERT_EQ(start.set("input0>512", 0, 0, 0.5, 1000), VOKA_OK);
    // A null condition marks the start triggered, so the 0.5 s timeout left from the first call
    // can no longer end anything.
    ASSERT_EQ(start.set(nullptr, 0, 0, 0, 1000), VOKA_OK);
    EXPECT_FALSE(start.awaited());
    EXPECT_FALSE(start.times_out_at(1'000'000 * ms, 0));
    EXPECT_FALSE(start.has_kept());
}

}  // namespace
}  // namespace voka
