#pragma once

#include "kodrun_voka.h"

namespace voka {

// The sampling thread's scheduling raised for a recording at `rate` samples a second by the
// library's rule (voka_raise_sampling_priority: only where the system already allows it,
// silently), and put back when this goes. Made in the thread that takes the samples, after the
// syncing thread started, so that no other thread inherits it.
class SamplingPriority {
public:
    explicit SamplingPriority(double rate) : raised_(voka_raise_sampling_priority(rate) == 1) {}
    ~SamplingPriority() {
        if (raised_) voka_restore_sampling_priority();
    }
    SamplingPriority(const SamplingPriority&) = delete;
    SamplingPriority& operator=(const SamplingPriority&) = delete;

private:
    bool raised_;
};

}  // namespace voka
