#include "library/sample_wait.h"

#include <cerrno>
#include <ctime>

#include <sys/prctl.h>

#include "port/monotonic_clock.h"

namespace voka {
namespace {

// The last stretch before a slot is waited awake: a sleep ends some tens of microseconds after its
// time however fine the timer, and every sample would be that late. It costs a tenth of a
// processor at 1,000 samples a second, a hundredth at 100.
constexpr std::int64_t awake_stretch = 100'000;

// The calling thread's timer slack at 1 ns while it sleeps for a slot (the default 50 us would
// make each wake-up up to that much later), and the caller's own slack back when the wait ends:
// the thread is the caller's.
class FineTimerSlack {
public:
    FineTimerSlack() : previous_(prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0)) {
        if (previous_ > 1) prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    }
    ~FineTimerSlack() {
        if (previous_ > 1) prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(previous_), 0, 0, 0);
    }
    FineTimerSlack(const FineTimerSlack&) = delete;
    FineTimerSlack& operator=(const FineTimerSlack&) = delete;

private:
    int previous_;
};

}  // namespace

bool wait_until(std::int64_t due, const std::atomic<bool>& stop_asked) {
    if (monotonic_nanoseconds() >= due) return !stop_asked.load(std::memory_order_relaxed);
    const FineTimerSlack slack;
    for (;;) {
        if (stop_asked.load(std::memory_order_relaxed)) return false;
        const std::int64_t now = monotonic_nanoseconds();
        if (now >= due) return true;
        if (due - now <= awake_stretch) continue;
        const std::int64_t wake = due - awake_stretch;
        const std::int64_t until = wake - now > longest_sleep ? now + longest_sleep : wake;
        const timespec at{static_cast<time_t>(until / 1'000'000'000), static_cast<long>(until % 1'000'000'000)};
        if (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) return false;
    }
}

// The timer slack is the thread's own: nothing to have beforehand.
void prepare_waits() {}

}  // namespace voka
