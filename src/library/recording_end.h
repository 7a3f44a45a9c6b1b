#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

#include "library/sampling_schedule.h"

namespace voka {

// Where a recording ends, counted from its time 0: after a number of samples, or before a time
// (every sample taken before it, none at or after it), or never. At a steady rate the time is
// also the first slot at or after it, so that no sleep is spent on a slot that is not taken.
class RecordingEnd {
public:
    // `count` samples (0: no limit) and `duration` seconds (0: none).
    void set(std::size_t count, double duration);

    // The end's slot for slots whose start was `zero_after_start` nanoseconds before time 0.
    void place(const SamplingSchedule& slots, std::int64_t zero_after_start);
    // No slot is the end's (back to back, or time 0 not known yet).
    void unplace() { end_slot_ = no_slot; }

    bool count_reached(std::size_t taken) const { return count_ > 0 && taken >= count_; }
    bool slot_reached(std::uint64_t slot) const { return slot >= end_slot_; }
    // Whether a sample taken `since_zero` nanoseconds after time 0 falls at or after the end, also
    // as its time is written: to the microsecond.
    bool time_reached(std::int64_t since_zero) const {
        return since_zero >= after_ || (since_zero + 500) / 1000 * 1000 >= after_;
    }
    std::uint64_t slot() const { return end_slot_; }

private:
    static constexpr std::uint64_t no_slot = std::numeric_limits<std::uint64_t>::max();

    std::size_t count_ = 0;
    std::int64_t after_ = std::numeric_limits<std::int64_t>::max();
    std::uint64_t end_slot_ = no_slot;
};

}  // namespace voka
