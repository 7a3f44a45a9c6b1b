#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "kodrun_voka.h"

namespace voka {

// A voka_queue: samples handed from the thread that takes them to the thread that uses them, of
// a fixed capacity, without a lock, so that the taking thread never waits for the other (nor for
// an interpreter's lock the other holds). One thread pushes, one takes. A sample that finds the
// queue full is dropped and counted with the next sample that finds room (the one after the gap);
// each sample carries the schedule's missed slots up to it.
class SampleQueue {
public:
    // Null when the memory cannot be had.
    static std::unique_ptr<SampleQueue> create(std::size_t capacity);

    // The pushing thread's calls.
    void push(const voka_sample& sample, std::uint64_t missed);
    // The run ended, answering `code`; after the last push.
    void finish(int code);

    // The taking thread's calls. Up to `count` samples in the order pushed; `missed` becomes the
    // missed slots up to the last sample taken (as it was where none is taken now), `dropped` the
    // samples dropped before those taken now (and, the run ended, after the last). Answers how
    // many were taken.
    std::size_t take(voka_sample* samples, std::size_t count, std::uint64_t& missed, std::uint64_t& dropped);
    // Whether the run ended and every sample of it was taken.
    bool drained() const;
    // The run's answer once it ended.
    int code() const { return code_.load(std::memory_order_acquire); }

private:
    struct Entry {
        voka_sample sample;
        std::uint64_t missed;
        std::uint64_t dropped_before;
    };
    SampleQueue(std::unique_ptr<Entry[]> entries, std::size_t capacity)
        : entries_(std::move(entries)), capacity_(capacity) {}

    std::unique_ptr<Entry[]> entries_;
    std::size_t capacity_;
    // Positions counted from the start, never wrapped: an entry's slot is its position modulo
    // the capacity. The pusher alone writes pushed_, the taker alone taken_.
    std::atomic<std::uint64_t> pushed_{0};
    std::atomic<std::uint64_t> taken_{0};
    std::uint64_t dropped_pending_ = 0;  // the pusher's: dropped since the last sample pushed
    std::atomic<std::uint64_t> dropped_at_end_{0};
    std::atomic<bool> finished_{false};
    std::atomic<int> code_{VOKA_OK};
    std::uint64_t missed_taken_ = 0;  // the taker's
};

}  // namespace voka
