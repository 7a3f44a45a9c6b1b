#include "library/sample_wait.h"

#include <windows.h>

#include "port/monotonic_clock.h"

namespace voka {
namespace {

using PeriodCall = UINT(WINAPI*)(UINT);

struct TimerPeriodCalls {
    PeriodCall begin = nullptr;
    PeriodCall end = nullptr;
};

// winmm.dll from the system folder, loaded when a steady schedule starts rather than linked: a
// program that never samples on a schedule loads nothing more than KERNEL32 and msvcrt.
const TimerPeriodCalls& timer_period_calls() {
    static const TimerPeriodCalls calls = [] {
        TimerPeriodCalls found;
        const HMODULE winmm = LoadLibraryExW(L"winmm.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (winmm == nullptr) return found;
        found.begin = reinterpret_cast<PeriodCall>(reinterpret_cast<void*>(GetProcAddress(winmm, "timeBeginPeriod")));
        found.end = reinterpret_cast<PeriodCall>(reinterpret_cast<void*>(GetProcAddress(winmm, "timeEndPeriod")));
        if (found.begin == nullptr || found.end == nullptr) found = {};
        return found;
    }();
    return calls;
}

// The system's timer at 1 ms while a wait sleeps (its default tick, some 15.6 ms, would wake the
// sleep that much late), asked for and given back in pairs as Windows counts them: whatever the
// caller asked for itself stays asked for.
class FineTimerPeriod {
public:
    explicit FineTimerPeriod(bool wanted) : calls_(wanted ? timer_period_calls() : TimerPeriodCalls{}) {
        if (calls_.begin != nullptr && calls_.begin(1) != 0) calls_ = {};
    }
    ~FineTimerPeriod() {
        if (calls_.end != nullptr) calls_.end(1);
    }
    FineTimerPeriod(const FineTimerPeriod&) = delete;
    FineTimerPeriod& operator=(const FineTimerPeriod&) = delete;

private:
    TimerPeriodCalls calls_;
};

}  // namespace

// Sleep counts in milliseconds of the system's timer: it sleeps to the last whole millisecond
// before the slot, and the rest is waited for awake (no signal ends it: Windows has none).
bool wait_until(std::int64_t due, const std::atomic<bool>& stop_asked) {
    constexpr std::int64_t one_millisecond = 1'000'000;
    // Under 2 ms there is no whole millisecond to sleep past the one being waited out: the timer
    // is left as it is.
    const FineTimerPeriod period(due - monotonic_nanoseconds() >= 2 * one_millisecond);
    for (;;) {
        if (stop_asked.load(std::memory_order_relaxed)) return false;
        const std::int64_t now = monotonic_nanoseconds();
        if (now >= due) return true;
        const std::int64_t left = due - now > longest_sleep ? longest_sleep : due - now;
        Sleep(static_cast<DWORD>(left / one_millisecond));
    }
}

void prepare_waits() { timer_period_calls(); }

}  // namespace voka
