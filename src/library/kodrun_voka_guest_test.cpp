// The library inside a long-running program: it leaves the caller's signals, timers and
// descriptors as they were, ends its waits for the caller's signals, and knows a schedule's end.
#include "kodrun_voka.h"

#include "testing/temporary_folder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/file.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Elapsed time on the monotonic clock as a double, so waits can be checked against fractional
// bounds such as 0.4 or 2.0 without unit conversions.
double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Counts the entries of /proc/self/fd, so this works only on Linux. The directory iterator's own
// descriptor is counted in every call, so comparing two calls is not thrown off by it.
std::size_t open_descriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

// Written from a signal handler and read by the test thread, hence atomic. CallersHandler's
// constructor sets it back to zero, so each test counts only its own deliveries.
std::atomic<int> caller_signals{0};
void on_callers_signal(int) { caller_signals.fetch_add(1); }

// A handler of the caller's own, put back as it was at the end of the test.
class CallersHandler {
public:
    // Installs the counting handler with an empty mask and no flags, and saves the old disposition
    // so the destructor can put it back.
    explicit CallersHandler(int signal) : signal_(signal) {
        struct sigaction action {};
        action.sa_handler = &on_callers_signal;  // no SA_RESTART, as Python installs its handlers
        sigaction(signal_, &action, &previous_);
        caller_signals = 0;
    }
    ~CallersHandler() { sigaction(signal_, &previous_, nullptr); }
    // Looks only at the disposition as it is now. It shows the library left the caller's handler
    // in place after a call, not that the handler was never swapped during it.
    static bool installed(int signal) {
        struct sigaction now {};
        sigaction(signal, nullptr, &now);
        return now.sa_handler == &on_callers_signal;
    }

private:
    int signal_;
    struct sigaction previous_ {};
};

// Each test gets a fresh state file, the simulated box's port name and a spot for one lock-holding
// thread.
class GuestTest : public ::testing::Test {
protected:
    void SetUp() override { std::ofstream(state) << "data=0x5A\ninput0=700\ninput1=300\n"; }
    // The holder must be joined before the fixture is destroyed, since destroying a joinable
    // std::thread terminates the process. voka_close also runs on a null box, which is answered
    // with VOKA_OK.
    void TearDown() override {
        if (holder.joinable()) holder.join();
        voka_close(box);
    }

    // ASSERT inside a void helper returns only from the helper. After a failed open, box stays
    // null and the test goes on without one.
    void open() { ASSERT_EQ(voka_open(&box, port.c_str()), VOKA_OK); }

    // Another holder of the simulated box (the state file's lock) for `seconds`, from now on.
    void hold_elsewhere(double seconds) {
        // O_CREAT because the library may not have made the lock file yet. Each open() is a
        // separate open file description, so this flock conflicts with the library's own flock
        // even inside this process. The lock is taken before the thread starts, so it is already
        // held when hold_elsewhere returns.
        const int fd = ::open((state + ".lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::flock(fd, LOCK_EX), 0);
        // fd and seconds are captured by value, so the thread needs nothing from this frame.
        // Closing the descriptor is what lets the lock go.
        holder = std::thread([fd, seconds] {
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
            ::close(fd);
        });
    }

    voka::testing::TemporaryFolder scratch{"voka-guest"};
    std::string state = scratch.file("box");
    // The "sim:" prefix makes voka_open reach the simulated box behind this state file instead of
    // a hardware port.
    std::string port = "sim:" + state;
    voka_box* box = nullptr;
    std::thread holder;
};

// A 30 s alarm is set before a call that must wait. alarm(0) then returns the seconds still left.
// At least 28 shows the call neither cancelled nor replaced the caller's alarm, and the zero count
// shows it never fired.
TEST_F(GuestTest, AContendedCallKeepsTheCallersAlarmHandlerAndPendingAlarm) {
    open();
    CallersHandler handler(SIGALRM);
    ::alarm(30);
    // The 0.3 s hold is within the library's default wait, as the expected VOKA_OK at the read
    // shows.
    hold_elsewhere(0.3);
    unsigned counts[2];
    EXPECT_EQ(voka_read(box, counts), VOKA_OK) << "the port came free within the wait";
    EXPECT_TRUE(CallersHandler::installed(SIGALRM));
    const unsigned left = ::alarm(0);
    EXPECT_GE(left, 28u) << "the caller's alarm is still pending";
    EXPECT_EQ(caller_signals.load(), 0);
}

// The port is held for 3 s, and SIGUSR1 comes after 200 ms. The read must answer
// VOKA_E_INTERRUPTED in under 2 s instead of going on waiting, and the caller's handler must run
// exactly once and stay installed.
TEST_F(GuestTest, ACallersSignalEndsTheWaitAsAnInterruptionNotABusyPort) {
    open();
    CallersHandler handler(SIGUSR1);
    hold_elsewhere(3);
    // Taken before the signaller starts, so pthread_kill reaches the thread blocked in voka_read
    // and not some other thread of the process.
    const pthread_t caller = pthread_self();
    std::thread signaller([caller] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        pthread_kill(caller, SIGUSR1);
    });
    const Clock::time_point start = Clock::now();
    unsigned counts[2];
    EXPECT_EQ(voka_read(box, counts), VOKA_E_INTERRUPTED);
    EXPECT_LT(seconds_since(start), 2.0) << "ended by the signal, not by the bound";
    signaller.join();
    EXPECT_EQ(caller_signals.load(), 1);
    EXPECT_TRUE(CallersHandler::installed(SIGUSR1));
}

// The bound holds whichever thread waits: no signal to go astray to another thread.
TEST_F(GuestTest, AWorkerThreadsWaitIsBoundedWhileTheMainThreadWaitsForIt) {
    // The lock is held for 1.5 s against a 400 ms bound, so the wait must run out. waited between
    // 0.4 and 1.4 s shows it lasted the bound and ended well before the holder let go.
    hold_elsewhere(1.5);
    int opened = 99;
    double waited = 0;
    std::string advice;
    voka_box* other = nullptr;
    // Captures by reference. The thread is joined at once, so every captured local outlives it.
    std::thread worker([&] {
        const Clock::time_point start = Clock::now();
        opened = voka_open_waiting(&other, port.c_str(), 400);
        waited = seconds_since(start);
        char text[600];
        if (voka_advice(text, sizeof text) > 0) advice = text;  // the thread's own advice
    });
    worker.join();
    EXPECT_EQ(opened, VOKA_E_BUSY) << "a simulated box still locked after the wait is busy";
    EXPECT_EQ(other, nullptr);
    EXPECT_GE(waited, 0.4);
    EXPECT_LT(waited, 1.4);
    // The advice names the state file and states the bound in seconds: 400 ms appears as 0.4.
    EXPECT_EQ(advice, state + ": busy: another run has held its lock for 0.4 seconds");
}

TEST_F(GuestTest, TheWaitOfABoxCanBeChangedAndZeroWaitsNot) {
    open();
    ASSERT_EQ(voka_set_wait(box, 0), VOKA_OK);
    hold_elsewhere(0.5);
    const Clock::time_point start = Clock::now();
    unsigned counts[2];
    EXPECT_EQ(voka_read(box, counts), VOKA_E_BUSY);
    EXPECT_LT(seconds_since(start), 0.3);
    EXPECT_EQ(voka_set_wait(nullptr, 10), VOKA_E_ARGUMENT);
}

// Each round opens, reads, holds and then closes while still held. A descriptor kept by any of
// these steps would show as a difference of up to 1000.
TEST_F(GuestTest, BoxesOpenedAndClosedAThousandTimesLeaveNoDescriptor) {
    const std::size_t before = open_descriptors();
    for (int i = 0; i < 1000; ++i) {
        voka_box* one = nullptr;
        ASSERT_EQ(voka_open(&one, port.c_str()), VOKA_OK);
        unsigned counts[2];
        ASSERT_EQ(voka_read(one, counts), VOKA_OK);
        ASSERT_EQ(voka_hold(one), VOKA_OK);
        ASSERT_EQ(voka_close(one), VOKA_OK);
    }
    EXPECT_EQ(open_descriptors(), before);
}

struct TinyRateCase {
    double rate;
    int answer;
};

// Derived from GuestTest, so each rate gets its own fresh state file and box.
class TinyRateTest : public GuestTest, public ::testing::WithParamInterface<TinyRateCase> {};

// A period that does not fit the clock's nanoseconds would leave the schedule spinning.
TEST_P(TinyRateTest, ARateWhosePeriodCannotBeRepresentedIsRefused) {
    open();
    voka_schedule* schedule = nullptr;
    EXPECT_EQ(voka_schedule_start(box, GetParam().rate, &schedule), GetParam().answer);
    voka_sample sample;
    if (schedule != nullptr) {
        // An accepted rate still gives its first sample at once. So even 1.1e-10, a period of
        // about 9.09e9 s, does not block the test.
        ASSERT_EQ(voka_schedule_take(schedule, &sample, 1, nullptr), VOKA_OK) << "the first slot is due at once";
        EXPECT_EQ(voka_schedule_end(schedule), VOKA_OK);
    }
    // The one-sample recording must give the same verdict as the schedule. For the accepted rates,
    // the test relies on its only sample also being due at once.
    EXPECT_EQ(voka_record(box, GetParam().rate, &sample, 1, nullptr), GetParam().answer);
}

// The limit lies between 1.08e-10 and 1.1e-10: periods of about 9.26e9 s and 9.09e9 s, either side
// of 2^63 ns ≈ 9.22e9 s. NaN fails every ordered comparison, so it is a case of its own.
INSTANTIATE_TEST_SUITE_P(Rates, TinyRateTest,
                         ::testing::Values(TinyRateCase{1e-11, VOKA_E_ARGUMENT}, TinyRateCase{1.08e-10, VOKA_E_ARGUMENT},
                                           TinyRateCase{1.1e-10, VOKA_OK}, TinyRateCase{1e-3, VOKA_OK},
                                           TinyRateCase{-1, VOKA_E_ARGUMENT}, TinyRateCase{NAN, VOKA_E_ARGUMENT}));

// A rate of 0.001 puts the second slot 1000 s after the first. The stop at 150 ms must end the
// take of two with the one sample already taken, and every later take must answer
// VOKA_E_INTERRUPTED with none.
TEST_F(GuestTest, AStopFromAnotherThreadEndsALongWaitAtOnceAndEveryLaterTake) {
    open();
    voka_schedule* schedule = nullptr;
    ASSERT_EQ(voka_schedule_start(box, 0.001, &schedule), VOKA_OK);
    voka_sample samples[2];
    std::size_t taken = 0;
    std::thread stopper([schedule] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        voka_schedule_stop(schedule);
    });
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(voka_schedule_take(schedule, samples, 2, &taken), VOKA_E_INTERRUPTED);
    EXPECT_LT(seconds_since(start), 1.0) << "the slot was 1000 s away";
    stopper.join();
    EXPECT_EQ(taken, 1u);
    EXPECT_EQ(voka_schedule_take(schedule, samples, 1, &taken), VOKA_E_INTERRUPTED);
    EXPECT_EQ(taken, 0u);
    EXPECT_EQ(voka_schedule_end(schedule), VOKA_OK);
}

// The stop is asked on the same thread before the take begins. The take must see it before
// sleeping, otherwise it would sleep the full 1000 s.
TEST_F(GuestTest, AStopAskedBeforeTheWaitIsSeenToo) {
    open();
    voka_schedule* schedule = nullptr;
    ASSERT_EQ(voka_schedule_start(box, 0.001, &schedule), VOKA_OK);
    voka_sample sample;
    ASSERT_EQ(voka_schedule_take(schedule, &sample, 1, nullptr), VOKA_OK);
    ASSERT_EQ(voka_schedule_stop(schedule), VOKA_OK);  // as a signal handler would, right before the take
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(voka_schedule_take(schedule, &sample, 1, nullptr), VOKA_E_INTERRUPTED);
    EXPECT_LT(seconds_since(start), 0.5);
    EXPECT_EQ(voka_schedule_end(schedule), VOKA_OK);
}

TEST_F(GuestTest, ClosingTheBoxEndsItsSchedulesWhichThenOnlyFree) {
    open();
    voka_schedule* first = nullptr;
    voka_schedule* second = nullptr;
    // Rate 0 is back to back. Both schedules are started on one box before it is closed, so
    // closing must deal with more than one.
    ASSERT_EQ(voka_schedule_start(box, 0, &first), VOKA_OK);
    ASSERT_EQ(voka_schedule_start(box, 0, &second), VOKA_OK);
    voka_sample sample;
    ASSERT_EQ(voka_schedule_take(first, &sample, 1, nullptr), VOKA_OK);
    ASSERT_EQ(voka_close(box), VOKA_OK) << "the port let go, the state written back";
    // Already closed, so TearDown must not close it again.
    box = nullptr;
    std::size_t taken = 99;
    // A schedule whose box is closed refuses to take, and sets taken from 99 back to 0.
    EXPECT_EQ(voka_schedule_take(first, &sample, 1, &taken), VOKA_E_ARGUMENT);
    EXPECT_EQ(taken, 0u);
    EXPECT_EQ(voka_schedule_missed(first), 0u);
    // After the box is closed, its schedules are still freed one by one, here in the reverse order
    // of their start.
    EXPECT_EQ(voka_schedule_end(second), VOKA_OK);
    EXPECT_EQ(voka_schedule_end(first), VOKA_OK);
    voka_box* again = nullptr;
    ASSERT_EQ(voka_open_waiting(&again, port.c_str(), 0), VOKA_OK) << "nothing of the port kept";
    voka_close(again);
}

// The end of a schedule, one rule for every caller.
class ScheduleEndTest : public GuestTest {
protected:
    // Every test of this suite starts with the box already open.
    void SetUp() override {
        GuestTest::SetUp();
        open();
    }

    // Takes until the end, in slices of `slice`; answers the samples.
    std::vector<voka_sample> take_to_end(double rate, std::size_t count, double duration, std::size_t slice = 7) {
        voka_schedule* schedule = nullptr;
        EXPECT_EQ(voka_schedule_start(box, rate, &schedule), VOKA_OK);
        EXPECT_EQ(voka_schedule_set_end(schedule, count, duration), VOKA_OK);
        std::vector<voka_sample> samples;
        while (!voka_schedule_ended(schedule)) {
            std::vector<voka_sample> some(slice);
            std::size_t taken = 0;
            EXPECT_EQ(voka_schedule_take(schedule, some.data(), some.size(), &taken), VOKA_OK);
            // Only the first `taken` entries were filled. The cast is there because iterator
            // arithmetic uses the signed difference type.
            samples.insert(samples.end(), some.begin(), some.begin() + static_cast<std::ptrdiff_t>(taken));
            if (taken < slice) {
                EXPECT_TRUE(voka_schedule_ended(schedule)) << "a short slice only at the end";
            }
        }
        // Read before voka_schedule_end, which frees the schedule.
        missed = voka_schedule_missed(schedule);
        sample_seconds = voka_schedule_sample_seconds(schedule);
        EXPECT_EQ(voka_schedule_end(schedule), VOKA_OK);
        return samples;
    }

    // Overwritten by each take_to_end; they describe only its latest schedule.
    unsigned long missed = 0;
    double sample_seconds = 0;
};

TEST_F(ScheduleEndTest, BackToBackNoSampleIsTakenAtOrAfterTheDuration) {
    // Twenty runs, so a sample at or past the 2 ms end would be likely to show at least once.
    for (int run = 0; run < 20; ++run) {
        const std::vector<voka_sample> samples = take_to_end(0, 0, 0.002, 1000);
        ASSERT_FALSE(samples.empty());
        EXPECT_EQ(samples.front().time, 0.0);
        EXPECT_LT(samples.back().time, 0.002) << "run " << run << ": the times and the end have one reference";
        EXPECT_EQ(missed, 0u);
    }
    // Refers to the last of the twenty runs.
    EXPECT_GT(sample_seconds, 0);
}

// The thread is the caller's: the fine timer slack a take sleeps with is its own, and the
// caller's slack is back when the take ends, also when a stop ends it.
TEST_F(ScheduleEndTest, ATakeLeavesTheCallersTimerSlackAsItWas) {
    // A distinctive value, so seeing it afterwards shows the caller's slack was put back, not left
    // at some default. The original slack is restored at the end so later tests run with it.
    constexpr int callers_slack = 123'456;
    const int original = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    ASSERT_EQ(prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(callers_slack), 0, 0, 0), 0);
    EXPECT_EQ(take_to_end(1000, 5, 0).size(), 5u);
    EXPECT_EQ(prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0), callers_slack);
    prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(original), 0, 0, 0);
}

TEST_F(ScheduleEndTest, AtARateTheSlotsBeforeTheEndAreTakenOrMissed) {
    // At 1000 a second for 0.05 s, the slots are at 0, 1, …, 49 ms: 50 in all. Each must be either
    // taken or counted as missed.
    const std::vector<voka_sample> samples = take_to_end(1000, 0, 0.05);
    EXPECT_EQ(samples.size() + missed, 50u);
    EXPECT_LT(samples.back().time, 0.05);
    EXPECT_GT(sample_seconds, 0);
    EXPECT_LT(sample_seconds, 0.001) << "a simulated sample takes far less than a period";
}

TEST_F(ScheduleEndTest, TheCountEndsItFirstWhenItComesFirst) {
    // 25 back-to-back samples take far less than 10 s, so the count ends the first. The second has
    // no duration limit at all.
    EXPECT_EQ(take_to_end(0, 25, 10).size(), 25u);
    EXPECT_EQ(take_to_end(500, 3, 0).size(), 3u);
}

TEST_F(ScheduleEndTest, ABadDurationIsRefused) {
    voka_schedule* schedule = nullptr;
    ASSERT_EQ(voka_schedule_start(box, 0, &schedule), VOKA_OK);
    // After the refusals, the schedule has no end set and has not ended.
    EXPECT_EQ(voka_schedule_set_end(schedule, 0, -1), VOKA_E_ARGUMENT);
    EXPECT_EQ(voka_schedule_set_end(schedule, 0, NAN), VOKA_E_ARGUMENT);
    EXPECT_EQ(voka_schedule_set_end(nullptr, 1, 0), VOKA_E_ARGUMENT);
    EXPECT_EQ(voka_schedule_ended(schedule), 0);
    EXPECT_EQ(voka_schedule_end(schedule), VOKA_OK);
}

}  // namespace
