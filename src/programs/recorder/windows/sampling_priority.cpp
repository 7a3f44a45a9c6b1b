#include "sampling_priority.h"

#include <windows.h>

namespace voka {
namespace {

// Sleep counts in whole milliseconds, and the schedule waits what is left of the last one
// awake: with a period of 2 ms or more the thread still sleeps at least half the time. Faster,
// it would never sleep, and a thread above the others' priority that never sleeps starves them
// on its processor (the recorder's own syncing thread among them).
constexpr double fastest_raised_rate = 500;

}  // namespace

// THREAD_PRIORITY_HIGHEST, which any program may take: above every thread of normal priority,
// but not TIME_CRITICAL, which would put it level with the system's own time-critical threads.
SamplingPriority::SamplingPriority(double rate) {
    if (!(rate > 0 && rate <= fastest_raised_rate)) return;
    const HANDLE thread = GetCurrentThread();
    const int previous = GetThreadPriority(thread);
    if (previous == THREAD_PRIORITY_ERROR_RETURN || previous >= THREAD_PRIORITY_HIGHEST) return;
    if (!SetThreadPriority(thread, THREAD_PRIORITY_HIGHEST)) return;
    raised_ = true;
    previous_priority_ = previous;
}

SamplingPriority::~SamplingPriority() {
    if (raised_) SetThreadPriority(GetCurrentThread(), previous_priority_);
}

}  // namespace voka
