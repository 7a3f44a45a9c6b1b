#include "library/sample_wait.h"

#include <windows.h>

#include "port/monotonic_clock.h"

namespace voka {

// Sleep counts in milliseconds of the system's timer: it sleeps to the last whole millisecond
// before the slot, and the rest is waited for awake (no signal ends it: Windows has none).
bool wait_until(std::int64_t due, const std::atomic<bool>& stop_asked) {
    constexpr std::int64_t one_millisecond = 1'000'000;
    for (;;) {
        if (stop_asked.load(std::memory_order_relaxed)) return false;
        const std::int64_t now = monotonic_nanoseconds();
        if (now >= due) return true;
        const std::int64_t left = due - now > longest_sleep ? longest_sleep : due - now;
        Sleep(static_cast<DWORD>(left / one_millisecond));
    }
}

}  // namespace voka
