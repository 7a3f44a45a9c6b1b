#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>

#include "library/kept_samples.h"
#include "library/trigger_condition.h"

namespace voka {

// A recording that starts on a trigger: until the condition is met nothing is handed out, the
// last samples (the pre-trigger time's worth) wait in a ring allocated once, and a timeout,
// counted from the schedule's first sample, ends the wait for good. The trigger's own sample is
// time 0; it is kept behind those before it, so that all of them go out first, oldest first.
// Without a trigger (as built) the recording starts at once.
class TriggeredStart {
public:
    // Whether `condition` with `hysteresis` is a trigger: VOKA_OK, or VOKA_E_ARGUMENT with advice.
    static int check(const char* condition, unsigned hysteresis);

    // A trigger on `condition` (none: null) for a schedule of `rate` samples a second (0: back to
    // back), keeping `pretrigger` seconds of samples, waiting at most `timeout` seconds (0: for
    // ever). VOKA_OK; VOKA_E_ARGUMENT with advice; VOKA_E_NO_MEMORY when the ring cannot be had.
    int set(const char* condition, unsigned hysteresis, double pretrigger, double timeout, double rate);

    // The trigger has not come yet.
    bool awaited() const { return !triggered_; }
    // The wait ended for good without a trigger.
    bool timed_out() const { return timed_out_; }
    // Whether a trigger still awaited at `time` has not come within its timeout of `start` (both
    // monotonic nanoseconds): then its wait is over for good.
    bool times_out_at(std::int64_t time, std::int64_t start) {
        if (triggered_ || time - start < timeout_) return false;
        timed_out_ = true;
        return true;
    }

    // A sample taken while the trigger is awaited: kept for the pre-trigger time; true when it is
    // the trigger's (armed once the samples before it fill the pre-trigger time).
    bool sees(const KeptSample& sample);

    // The samples kept, oldest first, to be handed out once the trigger came.
    bool has_kept() const { return kept_.size() > 0; }
    KeptSample take_kept() { return kept_.take_oldest(); }
    // The slots missed between the oldest kept and the newest.
    std::uint64_t missed_among_kept() const { return kept_.missed_among(); }

private:
    std::optional<TriggerWatch> watch_;
    bool triggered_ = true;
    bool timed_out_ = false;
    std::int64_t timeout_ = std::numeric_limits<std::int64_t>::max();
    std::size_t pretrigger_count_ = 0;
    KeptSamples kept_;
};

}  // namespace voka
