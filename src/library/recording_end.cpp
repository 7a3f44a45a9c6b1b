/*
 * Keeps a recording's end as a sample count and a nanosecond time, and maps that time to a
 * schedule slot.
 */
#include "library/recording_end.h"

#include "library/sample_time.h"

namespace voka {

void RecordingEnd::set(std::size_t count, double duration) {
    count_ = count;
    after_ = nanoseconds_or_none(duration);
}

void RecordingEnd::place(const SamplingSchedule& slots, std::int64_t zero_after_start) {
    constexpr std::int64_t no_end = std::numeric_limits<std::int64_t>::max();
    // Saturates instead of overflowing when after_ is none, the largest value.
    const std::int64_t after_start = after_ > no_end - zero_after_start ? no_end : zero_after_start + after_;
    end_slot_ = slots.first_slot_at_or_after(after_start);
}

}  // namespace voka
