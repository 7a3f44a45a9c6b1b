#include "library/sample_wait.h"

#include <cerrno>
#include <ctime>

#include "port/monotonic_clock.h"

namespace voka {

bool wait_until(std::int64_t due, const std::atomic<bool>& stop_asked) {
    for (;;) {
        if (stop_asked.load(std::memory_order_relaxed)) return false;
        const std::int64_t now = monotonic_nanoseconds();
        if (now >= due) return true;
        const std::int64_t until = due - now > longest_sleep ? now + longest_sleep : due;
        const timespec at{static_cast<time_t>(until / 1'000'000'000), static_cast<long>(until % 1'000'000'000)};
        if (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) return false;
    }
}

}  // namespace voka
