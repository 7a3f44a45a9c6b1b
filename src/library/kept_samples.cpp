#include "library/kept_samples.h"

#include <new>

namespace voka {

bool KeptSamples::reserve(std::size_t capacity) {
    samples_.reset(capacity > 0 ? new (std::nothrow) KeptSample[capacity] : nullptr);
    capacity_ = samples_ ? capacity : 0;
    oldest_ = size_ = 0;
    missed_among_ = 0;
    return capacity == 0 || samples_ != nullptr;
}

void KeptSamples::keep(const KeptSample& sample) {
    if (capacity_ == 0) return;
    if (size_ == capacity_) take_oldest();
    // The misses before the oldest kept are not among those kept.
    if (size_ > 0) missed_among_ += sample.missed_before;
    samples_[(oldest_ + size_) % capacity_] = sample;
    ++size_;
}

KeptSample KeptSamples::take_oldest() {
    const KeptSample oldest = samples_[oldest_];
    oldest_ = (oldest_ + 1) % capacity_;
    --size_;
    // The next one is the oldest now: the misses before it go with the one taken.
    missed_among_ = size_ > 0 ? missed_among_ - samples_[oldest_].missed_before : 0;
    return oldest;
}

}  // namespace voka
