#include "library/sampling_priority.h"

#include <sched.h>
#include <sys/resource.h>

namespace voka {
namespace {

// Below the kernel's interrupt threads (50): a late sample is the recorder's loss, a late
// interrupt the machine's.
constexpr int sampling_priority = 10;

// The schedule waits the last 0.1 ms before each slot awake: at one sample in 200 us the thread
// still sleeps half the time. Faster, it would hold a processor almost whole at real-time
// priority (the kernel's throttling leaves others only 5%).
constexpr double fastest_raised_rate = 5000;

struct Replaced {
    bool raised = false;
    int policy = 0;
    int priority = 0;
};

// The calling thread's own: each sampling thread puts back what it replaced.
thread_local Replaced replaced;

}  // namespace

// sched_setscheduler with pid 0 sets the calling thread alone, the one that takes the samples;
// threads started while it is raised would inherit it, so the caller starts none meanwhile.
bool raise_sampling_priority(double rate) {
    if (replaced.raised || !(rate > 0 && rate <= fastest_raised_rate)) return false;
    // A policy the user chose (batch, idle, real-time already) is theirs to keep.
    const int policy = sched_getscheduler(0);
    sched_param previous{};
    if (policy != SCHED_OTHER || sched_getparam(0, &previous) != 0) return false;
    int priority = sampling_priority;
    // Without CAP_SYS_NICE, RLIMIT_RTPRIO's soft limit is the highest priority allowed.
    rlimit limit{};
    if (getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur > 0 &&
        limit.rlim_cur < static_cast<rlim_t>(priority)) {
        priority = static_cast<int>(limit.rlim_cur);
    }
    const sched_param raised{.sched_priority = priority};
    // EPERM (neither the capability nor the limit, or a container that refuses it): the normal
    // policy, silently.
    if (sched_setscheduler(0, SCHED_FIFO, &raised) != 0) return false;
    replaced = {.raised = true, .policy = policy, .priority = previous.sched_priority};
    return true;
}

void restore_sampling_priority() {
    if (!replaced.raised) return;
    const sched_param previous{.sched_priority = replaced.priority};
    sched_setscheduler(0, replaced.policy, &previous);
    replaced = {};
}

}  // namespace voka
