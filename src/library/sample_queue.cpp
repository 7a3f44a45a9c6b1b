#include "library/sample_queue.h"

#include <cstdint>
#include <new>

namespace voka {

std::unique_ptr<SampleQueue> SampleQueue::create(std::size_t capacity) {
    if (capacity == 0 || capacity > SIZE_MAX / sizeof(Entry)) return nullptr;
    std::unique_ptr<Entry[]> entries(new (std::nothrow) Entry[capacity]);
    if (!entries) return nullptr;
    return std::unique_ptr<SampleQueue>(new (std::nothrow) SampleQueue(std::move(entries), capacity));
}

void SampleQueue::push(const voka_sample& sample, std::uint64_t missed) {
    const std::uint64_t pushed = pushed_.load(std::memory_order_relaxed);
    if (pushed - taken_.load(std::memory_order_acquire) == capacity_) {
        ++dropped_pending_;
        return;
    }
    entries_[pushed % capacity_] = {sample, missed, dropped_pending_};
    dropped_pending_ = 0;
    // The entry is written before the taker can see it.
    pushed_.store(pushed + 1, std::memory_order_release);
}

void SampleQueue::finish(int code) {
    code_.store(code, std::memory_order_relaxed);
    dropped_at_end_.store(dropped_pending_, std::memory_order_relaxed);
    finished_.store(true, std::memory_order_release);
}

std::size_t SampleQueue::take(voka_sample* samples, std::size_t count, std::uint64_t& missed,
                              std::uint64_t& dropped) {
    const std::uint64_t taken = taken_.load(std::memory_order_relaxed);
    const std::uint64_t available = pushed_.load(std::memory_order_acquire) - taken;
    const std::size_t handed = available < count ? static_cast<std::size_t>(available) : count;
    dropped = 0;
    for (std::size_t i = 0; i < handed; ++i) {
        const Entry& entry = entries_[(taken + i) % capacity_];
        samples[i] = entry.sample;
        missed_taken_ = entry.missed;
        dropped += entry.dropped_before;
    }
    // The entries are read before the pusher may write over them.
    taken_.store(taken + handed, std::memory_order_release);
    missed = missed_taken_;
    // Those dropped after the last sample, once nothing more comes.
    if (drained()) dropped += dropped_at_end_.exchange(0, std::memory_order_relaxed);
    return handed;
}

bool SampleQueue::drained() const {
    // Finished first: a push before the finish is then seen below.
    return finished_.load(std::memory_order_acquire) &&
           pushed_.load(std::memory_order_acquire) == taken_.load(std::memory_order_relaxed);
}

}  // namespace voka
