#pragma once

namespace voka {

// The scheduling of the thread that takes the samples, raised for a recording at `rate` samples
// a second (0: back to back) where the system already lets the user have it, and put back when
// this goes. Nothing is asked for and nothing is said: where it is not allowed, the thread keeps
// its scheduling. Linux: SCHED_FIFO at a modest priority, within RLIMIT_RTPRIO where that limit
// is the permission. Windows: a higher thread priority. Only for a steady rate whose thread
// sleeps most of each period: a thread of raised priority that never sleeps would starve the
// machine's other work.
class SamplingPriority {
public:
    explicit SamplingPriority(double rate);
    ~SamplingPriority();
    SamplingPriority(const SamplingPriority&) = delete;
    SamplingPriority& operator=(const SamplingPriority&) = delete;

private:
    bool raised_ = false;
    int previous_policy_ = 0;
    int previous_priority_ = 0;
};

}  // namespace voka
