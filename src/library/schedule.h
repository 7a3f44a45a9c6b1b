#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "kodrun_voka.h"
#include "library/recording_end.h"
#include "library/sampling_schedule.h"
#include "library/triggered_start.h"

namespace voka {

class LibraryBox;

// A voka_schedule: samples of a box taken on its slots (or back to back), each handed out with
// its time from time 0 (the first sample's, or the trigger's), until the end or a stop; with the
// counts of what was taken, missed and how long a conversion took. The box holds the port while
// it runs, and closing the box ends it.
class Schedule {
public:
    // What is wrong with a steady rate of `rate` samples a second (0: back to back); empty where
    // a schedule may run at it. The one rule for every program over the library.
    static std::string_view rate_problem(double rate);

    Schedule(LibraryBox& box, bool took_hold, double rate) : box_(&box), took_hold_(took_hold), rate_(rate) {}

    // The box, null once it was closed under the schedule.
    LibraryBox* box() const { return box_; }
    // The box was closed: no sample is ever taken again.
    void detach() { box_ = nullptr; }
    // Whether starting the schedule took the box's hold, which ending it lets go.
    bool took_hold() const { return took_hold_; }

    // Up to `count` samples into `samples`, `taken` (when not null) counting those handed out as
    // they go: VOKA_OK at the end or with `count`, or (a trigger awaited) after `count` samples
    // seen or a tenth of a second; else a code, the samples handed out until then kept.
    int take(voka_sample* samples, std::size_t count, std::size_t* taken);
    // Where the samples read while a trigger is awaited are shown too (they are not the
    // recording's): times from the schedule's first sample.
    struct Watch {
        voka_sample* samples;
        std::size_t count;
        std::size_t* taken;  // may be null
    };
    // take(), and while the trigger is awaited each sample read also into `watch` (the take then
    // returns once it is full, too).
    int take_watching(voka_sample* samples, std::size_t count, std::size_t* taken, const Watch& watch);
    int set_end(std::size_t count, double duration);
    int set_trigger(const char* condition, unsigned hysteresis, double pretrigger, double timeout);
    // Asked from a signal handler or another thread: the next wait or sample ends the take.
    void stop() { stop_asked_.store(true, std::memory_order_relaxed); }
    bool stop_asked() const { return stop_asked_.load(std::memory_order_relaxed); }

    bool triggered() const { return !start_.awaited(); }
    bool ended() const { return ended_; }
    // The last sample read, also while a trigger is awaited; false before any.
    bool latest(voka_sample& sample) const;
    // Seconds a sample took: the conversions at a steady rate, from sample to sample back to back.
    double sample_seconds() const;
    // Slots missed from the recording's first sample on: before a trigger, the oldest kept.
    std::uint64_t missed() const;

    // The next of the box's schedules (the box's list).
    Schedule* next_of_box = nullptr;

private:
    // The end's slot, counted from time 0 once it is known.
    void place_end();

    LibraryBox* box_;
    bool took_hold_;
    double rate_;
    // Slots from the first sample on.
    std::optional<SamplingSchedule> slots_;
    RecordingEnd end_;
    TriggeredStart start_;
    // Time 0 of the samples handed out, on the monotonic clock.
    std::int64_t zero_ = 0;
    std::size_t taken_ = 0;  // from time 0 on
    bool ended_ = false;
    std::uint64_t missed_at_last_ = 0;      // the slots' missed count after the last sample
    std::uint64_t missed_before_zero_ = 0;  // slots missed before the recording's first sample
    std::int64_t last_time_ = 0;            // the last sample's, monotonic
    std::uint16_t last_counts_[2] = {0, 0};
    // Set from a signal handler or another thread.
    std::atomic<bool> stop_asked_{false};
    // What the samples' conversions took, at a steady rate (back to back the times tell).
    std::int64_t converting_ = 0;
    std::size_t reads_ = 0;
};
static_assert(std::atomic<bool>::is_always_lock_free, "voka_schedule_stop must be async-signal-safe");

}  // namespace voka
