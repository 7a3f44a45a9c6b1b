#include "library/sampling_priority.h"

#include <windows.h>

namespace voka {
namespace {

// Sleep counts in whole milliseconds, and the schedule waits what is left of the last one
// awake: with a period of 2 ms or more the thread still sleeps at least half the time. Faster,
// it would never sleep, and a thread above the others' priority that never sleeps starves them
// on its processor.
constexpr double fastest_raised_rate = 500;

struct Replaced {
    bool raised = false;
    int priority = 0;
};

// The calling thread's own: each sampling thread puts back what it replaced.
thread_local Replaced replaced;

}  // namespace

// THREAD_PRIORITY_HIGHEST, which any program may take: above every thread of normal priority,
// but not TIME_CRITICAL, which would put it level with the system's own time-critical threads.
bool raise_sampling_priority(double rate) {
    if (replaced.raised || !(rate > 0 && rate <= fastest_raised_rate)) return false;
    const HANDLE thread = GetCurrentThread();
    const int previous = GetThreadPriority(thread);
    if (previous == THREAD_PRIORITY_ERROR_RETURN || previous >= THREAD_PRIORITY_HIGHEST) return false;
    if (!SetThreadPriority(thread, THREAD_PRIORITY_HIGHEST)) return false;
    replaced = {.raised = true, .priority = previous};
    return true;
}

void restore_sampling_priority() {
    if (!replaced.raised) return;
    SetThreadPriority(GetCurrentThread(), replaced.priority);
    replaced = {};
}

}  // namespace voka
