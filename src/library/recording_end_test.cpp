// Where a recording ends: a count, a time to the microsecond as samples' times are written, and
// the first slot at or after that time.
#include "library/recording_end.h"

#include <gtest/gtest.h>

#include <limits>

namespace voka {
namespace {

constexpr std::int64_t ms = 1'000'000;
// The largest time, which nanoseconds_or_none gives for a duration that means no end.
constexpr std::int64_t never = std::numeric_limits<std::int64_t>::max();

// One row: the count and duration set, the samples taken and nanoseconds since time 0 to ask
// about, and what count_reached and time_reached should answer.
struct EndCase {
    const char* what;
    std::size_t count;
    double duration;
    std::size_t taken;
    std::int64_t since_zero;
    bool count_reached;
    bool time_reached;
};

// 1000 ms - 500 ns rounds up to the 1 s microsecond, so the end counts as reached; 501 ns before
// rounds down, so it does not. 1e10 s is 1e19 ns, over the 4e18 limit, so it is none.
const EndCase end_cases[] = {
    {"no end at all", 0, 0, 1'000'000, never / 2, false, false},
    {"the count's last sample not yet", 5, 0, 4, 0, false, false},
    {"the count reached", 5, 0, 5, 0, true, false},
    {"a time not yet reached", 0, 1.0, 0, 1000 * ms - 501, false, false},
    {"written as the end's microsecond", 0, 1.0, 0, 1000 * ms - 500, false, true},
    {"exactly at the end", 0, 1.0, 0, 1000 * ms, false, true},
    {"a negative duration is none", 0, -1.0, 0, never / 2, false, false},
    {"beyond a century or so is none", 0, 1e10, 0, never / 2, false, false},
};

TEST(RecordingEndTest, ACountOrATimeToTheMicrosecondEndsIt) {
    for (const EndCase& end_case : end_cases) {
        RecordingEnd end;
        end.set(end_case.count, end_case.duration);
        EXPECT_EQ(end.count_reached(end_case.taken), end_case.count_reached) << end_case.what;
        EXPECT_EQ(end.time_reached(end_case.since_zero), end_case.time_reached) << end_case.what;
    }
}

TEST(RecordingEndTest, TheEndsSlotIsTheFirstAtOrAfterTheTimeCountedFromTimeZero) {
    const SamplingSchedule slots(1000.0, 0);
    RecordingEnd end;
    end.set(0, 0.010);
    // A fresh end's slot is the largest value, so no slot below it counts as reached.
    EXPECT_FALSE(end.slot_reached(std::numeric_limits<std::uint64_t>::max() - 1)) << "not placed: none";
    // At 1 kHz slot k is due k ms after the start, so a 10 ms end with time 0 at the start lands
    // on slot 10.
    end.place(slots, 0);
    EXPECT_EQ(end.slot(), 10u);
    EXPECT_FALSE(end.slot_reached(9));
    EXPECT_TRUE(end.slot_reached(10));
    // Time 0 a trigger's sample 2.5 slots after the first: 10 ms on, between slots 12 and 13.
    end.place(slots, 2 * ms + ms / 2);
    EXPECT_EQ(end.slot(), 13u);
    end.unplace();
    // Unplaced, the end's slot is again the largest value.
    EXPECT_FALSE(end.slot_reached(1'000'000));
}

TEST(RecordingEndTest, NoEndTimeIsNoSlotWhereverTimeZeroIs) {
    const SamplingSchedule slots(1000.0, 0);
    RecordingEnd end;
    end.set(3, 0);
    // after_ is the largest value here, so adding 5 ms to it would wrap negative without the
    // saturation in place().
    end.place(slots, 5 * ms);
    EXPECT_FALSE(end.slot_reached(1'000'000'000)) << "the sum of the offsets must not overflow into an end";
}

}  // namespace
}  // namespace voka
