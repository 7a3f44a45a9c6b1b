#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace voka {

// The last samples before a trigger, in a buffer of fixed size allocated once: however long the
// wait, memory stays as it was. Each keeps its time and the slots missed just before it, so that
// the misses among those kept are known when the oldest go.
struct KeptSample {
    std::int64_t time;            // monotonic nanoseconds
    std::uint16_t counts[2];
    std::uint32_t missed_before;  // slots passed over since the sample before (saturating)
};
static_assert(sizeof(KeptSample) == 16);

class KeptSamples {
public:
    // False when the buffer cannot be had.
    bool reserve(std::size_t capacity);

    std::size_t capacity() const { return capacity_; }
    std::size_t size() const { return size_; }
    bool full() const { return size_ == capacity_; }
    // The slots missed between the oldest kept and the newest.
    std::uint64_t missed_among() const { return missed_among_; }

    // Keeps `sample`, letting the oldest go when full (nothing kept with a capacity of 0).
    void keep(const KeptSample& sample);
    // The oldest kept, taken out.
    KeptSample take_oldest();

private:
    std::unique_ptr<KeptSample[]> samples_;
    std::size_t capacity_ = 0;
    std::size_t oldest_ = 0;
    std::size_t size_ = 0;
    std::uint64_t missed_among_ = 0;
};

}  // namespace voka
