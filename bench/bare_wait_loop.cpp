// The bound of punctuality on this machine: a loop that does nothing but wait for its slots, as
// well as Linux lets a program wait. Sleeps (clock_nanosleep, absolute, timer slack 1 ns) to
// 0.1 ms before each slot, waits the rest awake, and takes the monotonic time on waking, under
// SCHED_FIFO where the user may have it (as the recorder does). Prints one time a line, in
// seconds from the first slot to the microsecond, under the recorder's CSV header, and the missed
// slots on standard error as the recorder counts them (a late wake-up fills the latest slot due;
// those passed over are missed, never caught up):
//   bare_wait_loop RATE SECONDS > times.csv
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>

namespace {

std::int64_t now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const double rate = std::atof(argv[1]);
    const double seconds = std::atof(argv[2]);
    if (!(rate > 0) || !(seconds > 0)) return 2;
    const auto period = static_cast<std::int64_t>(1e9 / rate);
    const auto count = static_cast<std::int64_t>(seconds * rate);

    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    int priority = 10;
    rlimit limit{};
    if (getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur > 0 &&
        limit.rlim_cur < 10) {
        priority = static_cast<int>(limit.rlim_cur);
    }
    const sched_param raised{.sched_priority = priority};
    sched_setscheduler(0, SCHED_FIFO, &raised);  // where not allowed, the normal policy

    std::vector<std::int64_t> woken;
    woken.reserve(static_cast<std::size_t>(count));
    std::int64_t missed = 0;
    const std::int64_t first = now();
    for (std::int64_t k = 0; k < count; ++k) {
        const std::int64_t due = first + k * period;
        const std::int64_t wake = due - 100'000;
        if (now() < wake) {
            const timespec at{static_cast<time_t>(wake / 1'000'000'000), static_cast<long>(wake % 1'000'000'000)};
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
        }
        std::int64_t t = now();
        while (t < due) t = now();
        if (t >= due + period) {
            const std::int64_t latest = (t - first) / period;
            missed += latest - k;
            k = latest;
        }
        woken.push_back(t - first);
    }
    std::printf("time_s,input0,input1\n");
    for (const std::int64_t t : woken) std::printf("%.6f,0,0\n", static_cast<double>(t) / 1e9);
    std::fprintf(stderr, "bare_wait_loop: %zu samples, %lld missed slots\n", woken.size(),
                 static_cast<long long>(missed));
    return 0;
}
