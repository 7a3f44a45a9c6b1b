#pragma once

#include <cstdint>

namespace voka {

// Sampling slots due on an absolute schedule: slot k at start + k / rate, so that no drift
// builds up however long it runs. A sample that cannot be taken on time is taken late, in the
// latest slot already due, and the slots passed over are counted as missed: never a burst to
// catch up. A rate of 0 is back to back: every sample is due at once and none is missed.
class SamplingSchedule {
public:
    // Whether the period of `rate` (samples per second, 0 for back to back) fits in the 64-bit
    // nanoseconds of the clock.
    static bool representable(double rate);

    // `rate` in samples per second; times in nanoseconds of a monotonic clock.
    SamplingSchedule(double rate, std::int64_t start);

    // When the next sample is due; slots beyond a century or so are due never (the largest time).
    std::int64_t next_due() const;
    // A sample is being taken at `now` (not before next_due()): the slots passed over are
    // counted, and the schedule moves past the slot taken.
    void take(std::int64_t now);

    // The first slot due `after` nanoseconds or more from the start (0 back to back).
    std::uint64_t first_slot_at_or_after(std::int64_t after) const;
    // The slots from the next one to `slot` (not included) pass without a sample: missed.
    void miss_until(std::uint64_t slot);

    std::uint64_t next_slot() const { return next_slot_; }
    std::uint64_t missed() const { return missed_; }
    std::int64_t start() const { return start_; }

private:
    std::int64_t due(std::uint64_t slot) const;

    double period_;  // nanoseconds; 0 back to back
    std::int64_t start_;
    std::uint64_t next_slot_ = 0;
    std::uint64_t missed_ = 0;
};

}  // namespace voka
