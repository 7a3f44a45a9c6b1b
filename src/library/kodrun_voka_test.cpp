// The C interface over the simulated box, as a program would use it.
#include "kodrun_voka.h"

#include "testing/temporary_folder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <sys/time.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// Each test gets a fresh state file with the inputs at 700 and 300. TearDown closes the box even
// when it is null.
class LibraryTest : public ::testing::Test {
protected:
    void SetUp() override { write_state("data=0x5A\ninput0=700\ninput1=300\n"); }
    void TearDown() override { voka_close(box); }

    // The temporary stream is flushed and closed at the end of the statement, so the next library
    // call sees the new text.
    void write_state(const std::string& text) const { std::ofstream(state) << text; }
    // Reads the file byte for byte, line breaks included, so whole contents can be compared
    // exactly.
    std::string read_state() const {
        std::ifstream in(state);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    void open() { ASSERT_EQ(voka_open(&box, ("sim:" + state).c_str()), VOKA_OK); }

    // Whether another holder could take the state file's lock now.
    bool state_lock_free() const {
        // Opened without O_CREAT: if there is no lock file, nobody holds the lock. A separate open
        // file description is used, so the library's flock in this process still conflicts with
        // the probe.
        const int fd = ::open((state + ".lock").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return true;
        // Non-blocking. When the probe does get the lock, closing its descriptor lets it go at
        // once, so the probe never keeps anyone out.
        const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        ::close(fd);
        return free;
    }

    voka::testing::TemporaryFolder scratch{"voka-library"};
    // Kept so one test can remove the whole folder under an open box.
    std::string folder = scratch.path();
    std::string state = scratch.file("box");
    voka_box* box = nullptr;
};

TEST_F(LibraryTest, OpeningPutsTheLinesIdleAndReadingGivesBothInputs) {
    open();
    // Opening rewrites only the data line, from 0x5A to 0xBA; the input counts are left as they
    // were.
    EXPECT_EQ(read_state(), "data=0xBA\ninput0=700\ninput1=300\n");
    unsigned counts[2] = {};
    ASSERT_EQ(voka_read(box, counts), VOKA_OK);
    EXPECT_EQ(counts[0], 700u);
    EXPECT_EQ(counts[1], 300u);
    // The counts are rewritten behind the box's back. The next read must return the new values.
    write_state("data=0x7A\ninput0=1023\ninput1=0\n");
    ASSERT_EQ(voka_read(box, counts), VOKA_OK);
    EXPECT_EQ(counts[0], 1023u) << "each call reads the box afresh";
    EXPECT_EQ(counts[1], 0u);
}

// Relays live in the low four bits of data, as 0x4 → 0xB4 and 0xF → 0xBF show. voka_relays reports
// the file's bits as they are, even those another writer set (0xB9 → 0x9). Bit 4 is out of range.
TEST_F(LibraryTest, RelaysAreSwitchedAsTheMaskSaysAndReportedAsTheLatchHoldsThem) {
    open();
    ASSERT_EQ(voka_set_relays(box, 0x4), VOKA_OK);
    EXPECT_EQ(read_state(), "data=0xB4\ninput0=700\ninput1=300\n");
    unsigned mask = 99;
    ASSERT_EQ(voka_relays(box, &mask), VOKA_OK);
    EXPECT_EQ(mask, 0x4u);
    write_state("data=0xB9\ninput0=700\ninput1=300\n");  // another program switched A and D
    ASSERT_EQ(voka_relays(box, &mask), VOKA_OK);
    EXPECT_EQ(mask, 0x9u) << "what is switched now, whoever switched it";
    ASSERT_EQ(voka_set_relays(box, 0xF), VOKA_OK);
    EXPECT_EQ(read_state(), "data=0xBF\ninput0=700\ninput1=300\n");
    EXPECT_EQ(voka_set_relays(box, 0x10), VOKA_E_ARGUMENT);
}

// Only the chosen bits are changed. With 0xB9 (low bits 1001), choosing 0011 with value 0010 gives
// 1010, so 0xBA. Choosing nothing changes nothing. Choosing all with 0100 gives 0xB4.
TEST_F(LibraryTest, ChangingSomeRelaysLeavesTheOthersAsAnotherProgramSwitchedThem) {
    open();
    write_state("data=0xB9\ninput0=700\ninput1=300\n");  // another program has A and D on
    ASSERT_EQ(voka_change_relays(box, 0x3, 0x2), VOKA_OK);  // A off, B on; C and D not ours
    EXPECT_EQ(read_state(), "data=0xBA\ninput0=700\ninput1=300\n");
    ASSERT_EQ(voka_change_relays(box, 0x0, 0xF), VOKA_OK);
    EXPECT_EQ(read_state(), "data=0xBA\ninput0=700\ninput1=300\n") << "none chosen, none changed";
    ASSERT_EQ(voka_change_relays(box, 0xF, 0x4), VOKA_OK);
    EXPECT_EQ(read_state(), "data=0xB4\ninput0=700\ninput1=300\n");
    EXPECT_EQ(voka_change_relays(box, 0x10, 0x0), VOKA_E_ARGUMENT);
    EXPECT_EQ(voka_change_relays(box, 0x1, 0x10), VOKA_E_ARGUMENT);
    EXPECT_EQ(read_state(), "data=0xB4\ninput0=700\ninput1=300\n") << "refused before any turn";
}

// Unheld, each call takes and ends its own turn, so the lock is free between calls. While held,
// the relay change is not yet in the file: it is written back at release, which leaves the lock
// free and makes a second release answer VOKA_E_NOT_HELD.
TEST_F(LibraryTest, AnOpenBoxKeepsNoOneOutUnlessItHoldsThePort) {
    open();
    EXPECT_TRUE(state_lock_free()) << "the turn ends with each call";
    ASSERT_EQ(voka_hold(box), VOKA_OK);
    EXPECT_FALSE(state_lock_free());
    unsigned counts[2];
    ASSERT_EQ(voka_read(box, counts), VOKA_OK);
    ASSERT_EQ(voka_set_relays(box, 0x1), VOKA_OK);
    EXPECT_EQ(read_state(), "data=0xBA\ninput0=700\ninput1=300\n") << "written back when let go";
    ASSERT_EQ(voka_release(box), VOKA_OK);
    EXPECT_TRUE(state_lock_free());
    EXPECT_EQ(read_state(), "data=0x71\ninput0=700\ninput1=300\n") << "relay A, after the read's pattern";
    EXPECT_EQ(voka_release(box), VOKA_E_NOT_HELD);
}

// The state file's folder is removed while the box is held with a relay change pending. The
// write-back at close must fail with VOKA_E_SIMULATOR and advice naming the file.
TEST_F(LibraryTest, AWriteBackThatFailsAtCloseIsAnsweredNotLost) {
    open();
    ASSERT_EQ(voka_hold(box), VOKA_OK);
    ASSERT_EQ(voka_set_relays(box, 0x2), VOKA_OK);
    std::filesystem::remove_all(folder);
    EXPECT_EQ(voka_close(box), VOKA_E_SIMULATOR);
    // Not closed again by TearDown.
    box = nullptr;
    char advice[600];
    EXPECT_GT(voka_advice(advice, sizeof advice), 0u);
    EXPECT_NE(std::string(advice).find(state), std::string::npos) << advice;
}

TEST_F(LibraryTest, ABadStateFileIsAnErrorWithAdviceNamingFileAndLine) {
    write_state("data=0x00\ninput0=2000\n");
    EXPECT_EQ(voka_open(&box, ("sim:" + state).c_str()), VOKA_E_SIMULATOR);
    EXPECT_EQ(box, nullptr);
    char advice[600];
    // The length of the full advice, excluding the terminator.
    const std::size_t length = voka_advice(advice, sizeof advice);
    EXPECT_EQ(std::string(advice), state + ":2: count out of range (0 to 1023)");
    EXPECT_EQ(length, std::string(advice).size());
    char small[5];
    // Answers the full length even when the buffer is too small. A 5-byte buffer holds 4
    // characters and the terminator.
    EXPECT_EQ(voka_advice(small, sizeof small), length) << "the whole length, whatever fits";
    EXPECT_EQ(std::string(small), state.substr(0, 4));
}

TEST_F(LibraryTest, ABoxSaysHowItReachedItsPort) {
    open();
    int access = 0;
    unsigned base = 0;
    char path[512];
    // The simulated box reports simulated access, base 0x378 and its state file path.
    ASSERT_EQ(voka_port_access(box, &access, &base, path, sizeof path), VOKA_OK);
    EXPECT_EQ(access, VOKA_ACCESS_SIMULATED);
    EXPECT_EQ(base, 0x378u);
    EXPECT_EQ(std::string(path), state);
    char small[4];
    // Null outputs are skipped. The path is cut to 3 characters and a terminator to fit 4 bytes.
    ASSERT_EQ(voka_port_access(box, nullptr, nullptr, small, sizeof small), VOKA_OK);
    EXPECT_EQ(std::string(small), state.substr(0, 3)) << "cut to fit";
    EXPECT_EQ(voka_port_access(nullptr, &access, &base, path, sizeof path), VOKA_E_ARGUMENT);
}

TEST_F(LibraryTest, BadArgumentsAreCodesNeverCrashes) {
    voka_box* none = nullptr;
    // Each refused name leaves the out pointer null. "4" is refused while "1" and "3" are accepted
    // further down.
    for (const char* name : {"", "4", "0xFFFF", "LPT1", "sim:"}) {
        EXPECT_EQ(voka_open(&none, name), VOKA_E_ARGUMENT) << name;
        EXPECT_EQ(none, nullptr);
    }
    EXPECT_EQ(voka_open(&none, nullptr), VOKA_E_ARGUMENT);
    EXPECT_EQ(voka_open(nullptr, "1"), VOKA_E_ARGUMENT);
    unsigned counts[2];
    unsigned mask;
    EXPECT_EQ(voka_read(nullptr, counts), VOKA_E_ARGUMENT);
    EXPECT_EQ(voka_set_relays(nullptr, 0), VOKA_E_ARGUMENT);
    EXPECT_EQ(voka_relays(nullptr, &mask), VOKA_E_ARGUMENT);
    EXPECT_EQ(voka_hold(nullptr), VOKA_E_ARGUMENT);
    EXPECT_EQ(voka_release(nullptr), VOKA_E_ARGUMENT);
    // Closing a null box is a no-op that succeeds, which lets TearDown close whatever is in box.
    EXPECT_EQ(voka_close(nullptr), VOKA_OK);
    open();
    EXPECT_EQ(voka_read(box, nullptr), VOKA_E_ARGUMENT);
    EXPECT_EQ(voka_relays(box, nullptr), VOKA_E_ARGUMENT);
}

std::string thread_advice() {
    char text[700];
    // Whatever fits in 700 bytes is written, always terminated, so it can be returned as a string.
    voka_advice(text, sizeof text);
    return text;
}

// Every refused argument says what was wrong, in place of whatever the thread's last failure
// said: a program shows the library's words, never a stale text of another call.
TEST_F(LibraryTest, EveryRefusedArgumentSaysWhatWasWrong) {
    open();
    voka_schedule* schedule = nullptr;
    ASSERT_EQ(voka_schedule_start(box, 0, &schedule), VOKA_OK);
    voka_box* none = nullptr;
    voka_schedule* no_schedule = nullptr;
    unsigned counts[2];
    struct Refusal {
        const char* call;
        // std::function lets each lambda capture whatever locals it needs by reference. All of
        // them are called in the loop below, while those locals are still alive.
        std::function<int()> make;
        std::string advice;
    };
    const Refusal refusals[] = {
        {"open 9", [&] { return voka_open(&none, "9"); }, "not a port name"},
        {"open LPT1", [&] { return voka_open(&none, "LPT1"); }, "not a port name"},
        {"open empty", [&] { return voka_open(&none, ""); }, "not a port name"},
        {"open null", [&] { return voka_open(&none, nullptr); }, "no port name (a null pointer)"},
        {"check 9", [&] { return voka_check_port("9"); }, "not a port name"},
        {"check null", [&] { return voka_check_port(nullptr); }, "no port name (a null pointer)"},
        {"open nowhere", [&] { return voka_open(nullptr, "1"); }, "no place for the box (a null pointer)"},
        {"read no box", [&] { return voka_read(nullptr, counts); }, "no box (a null pointer)"},
        {"read nowhere", [&] { return voka_read(box, nullptr); }, "no place for the counts (a null pointer)"},
        {"relays 16", [&] { return voka_set_relays(box, 16); },
         "not a relay mask from 0 to 15 (bits 0 to 3 for relays A to D)"},
        {"change 16", [&] { return voka_change_relays(box, 16, 0); },
         "not a choice of relays from 0 to 15 (bits 0 to 3 for relays A to D)"},
        {"change no box", [&] { return voka_change_relays(nullptr, 1, 1); }, "no box (a null pointer)"},
        {"rate 2e6", [&] { return voka_schedule_start(box, 2e6, &no_schedule); },
         "not a number of samples a second up to 1000000"},
        {"rate NaN", [&] { return voka_check_rate(std::nan("")); }, "not a number of samples a second up to 1000000"},
        {"rate too low", [&] { return voka_check_rate(1e-12); }, "too low, one sample in more than 290 years"},
        {"record 1e7", [&] { return voka_record(box, 1e7, nullptr, 0, nullptr); },
         "not a number of samples a second up to 1000000"},
        {"take nowhere", [&] { return voka_schedule_take(schedule, nullptr, 1, nullptr); },
         "no room for the samples (a null pointer)"},
        {"end -1 s", [&] { return voka_schedule_set_end(schedule, 0, -1); }, "a duration is 0 or more seconds"},
        {"stop none", [&] { return voka_schedule_stop(nullptr); }, "no schedule (a null pointer)"},
        {"trigger null", [&] { return voka_check_trigger(nullptr, 0); }, "no trigger condition (a null pointer)"},
    };
    for (const Refusal& refusal : refusals) {
        // A text of another failure first, which must not stay.
        ASSERT_EQ(voka_check_trigger("input9>1", 0), VOKA_E_ARGUMENT);
        EXPECT_EQ(refusal.make(), VOKA_E_ARGUMENT) << refusal.call;
        EXPECT_EQ(thread_advice(), refusal.advice) << refusal.call;
    }
    // One million a second is the top rate accepted, just as 2e6 was refused above.
    EXPECT_EQ(voka_check_rate(1e6), VOKA_OK);
    for (const char* name : {"1", "3", "0x378", "/dev/parport0", "sim:/nowhere/box"}) {
        EXPECT_EQ(voka_check_port(name), VOKA_OK) << name << ": checked, nothing opened";
    }
    EXPECT_EQ(voka_check_rate(0), VOKA_OK) << "back to back";
    EXPECT_EQ(voka_schedule_end(schedule), VOKA_OK);
}

// A box held for long keeps the port while nobody else wants it, and lets a box that waits in
// within one share of its turn: the waiter makes itself known on the simulated box's lock.
TEST_F(LibraryTest, AHeldBoxSharesItsTurnWithABoxThatWaitsAndOnlyThen) {
    open();
    ASSERT_EQ(voka_hold(box), VOKA_OK);
    int shared = 9;
    ASSERT_EQ(voka_share_turn(box, &shared), VOKA_OK);
    EXPECT_EQ(shared, 0) << "nobody waits: the port stays held";
    EXPECT_FALSE(state_lock_free());

    int answer = 1;
    // Set by the waiter and polled by this thread. answer is read only after the join, which
    // orders it.
    std::atomic<bool> done{false};
    std::thread waiter([&] {
        voka_box* second = nullptr;
        answer = voka_open(&second, ("sim:" + state).c_str());
        if (answer == VOKA_OK) answer = voka_set_relays(second, 0x3);
        voka_close(second);
        done = true;
    });
    // Batches of 40 ms, as a live view takes them, each followed by a share of the turn.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    int shares = 0;
    const auto started = std::chrono::steady_clock::now();
    while (!done && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        ASSERT_EQ(voka_share_turn(box, &shared), VOKA_OK);
        // shared is 1 when the turn was actually handed over. The sum counts those handovers.
        shares += shared;
    }
    const auto waited = std::chrono::steady_clock::now() - started;
    waiter.join();
    EXPECT_EQ(answer, VOKA_OK);
    EXPECT_GE(shares, 1);
    EXPECT_LE(shares, 2) << "one share for the waiting open, one for its relays where they did not fit in it";
    EXPECT_LT(waited, std::chrono::seconds(2)) << "let in by a share, long before its 5 s bound";
    unsigned mask = 0;
    // After the shares, the box holds the port again and reads the relays the other box set.
    ASSERT_EQ(voka_relays(box, &mask), VOKA_OK);
    EXPECT_EQ(mask, 0x3u) << "held again, with what the other box did";
    EXPECT_EQ(voka_release(box), VOKA_OK);
    // Once released, there is no turn to share.
    EXPECT_EQ(voka_share_turn(box, &shared), VOKA_E_NOT_HELD);
}

TEST(LibraryErrorText, EveryCodeHasItsText) {
    for (const int code : {VOKA_E_ARGUMENT, VOKA_E_NO_MEMORY, VOKA_E_REFUSED, VOKA_E_BUSY, VOKA_E_LOST, VOKA_E_THREAD,
                           VOKA_E_SIMULATOR, VOKA_E_NOT_HELD, VOKA_E_INTERRUPTED}) {
        // Compared against the text for the unknown code -1000, so each listed code must have a
        // text of its own.
        EXPECT_STRNE(voka_strerror(code), voka_strerror(-1000)) << code;
    }
    EXPECT_STREQ(voka_strerror(VOKA_OK), "success");
}

struct NamedCode {
    int code;
    const char* name;
};

// The numbers are the interface: each keeps its number and its name for good.
TEST(LibraryErrorText, EveryCodeHasItsNameAndKeepsItsNumber) {
    // Both the names and the values -1 to -9 are checked, so renumbering any code fails here.
    for (const NamedCode& c : {NamedCode{VOKA_OK, "VOKA_OK"}, NamedCode{-1, "VOKA_E_ARGUMENT"},
                               NamedCode{-2, "VOKA_E_NO_MEMORY"}, NamedCode{-3, "VOKA_E_REFUSED"},
                               NamedCode{-4, "VOKA_E_BUSY"}, NamedCode{-5, "VOKA_E_LOST"}, NamedCode{-6, "VOKA_E_THREAD"},
                               NamedCode{-7, "VOKA_E_SIMULATOR"}, NamedCode{-8, "VOKA_E_NOT_HELD"},
                               NamedCode{-9, "VOKA_E_INTERRUPTED"}}) {
        EXPECT_STREQ(voka_error_name(c.code), c.name) << c.code;
    }
    EXPECT_EQ(VOKA_E_BUSY, -4);
    // Unknown codes on either side of the range, -1000 and 1, get the same "unknown" name.
    EXPECT_STREQ(voka_error_name(-1000), "unknown");
    EXPECT_STREQ(voka_error_name(1), "unknown");
}

TEST(LibraryVolts, CountsAreVoltsByOneExactRule) {
    for (unsigned count = 0; count <= 1023; ++count) {
        // Exact equality: 512 → 2.5 gives 2.5/512 = 5/1024 volts a count. That is a power-of-two
        // fraction, so each product is exact in a double, and 1023 gives 4.9951171875.
        EXPECT_EQ(voka_volts(count), count * VOKA_VOLTS_PER_COUNT) << count;
    }
    EXPECT_EQ(voka_volts(512), 2.5);
    EXPECT_EQ(voka_volts(1023), 4.9951171875);
}

TEST(LibraryVersion, TheLibraryAndItsHeaderSayOneVersion) {
    EXPECT_STREQ(voka_version(), VOKA_VERSION_STRING);
    EXPECT_EQ(std::to_string(VOKA_VERSION_MAJOR) + "." + std::to_string(VOKA_VERSION_MINOR) + "." +
                  std::to_string(VOKA_VERSION_PATCH),
              VOKA_VERSION_STRING);
    EXPECT_TRUE(VOKA_CHECK_VERSION(1, 1, 0)) << "the calls of 1.1 are here";
    EXPECT_TRUE(VOKA_CHECK_VERSION(1, 0, 9));
    // A check for at least a version: 1.0.9 passes because the minor is higher, and one minor
    // beyond this library fails.
    EXPECT_FALSE(VOKA_CHECK_VERSION(VOKA_VERSION_MAJOR, VOKA_VERSION_MINOR + 1, 0));
}

TEST_F(LibraryTest, ARecordingBackToBackGivesEverySampleInOrderFromTimeZero) {
    open();
    std::vector<voka_sample> samples(20);
    unsigned long missed = 99;
    // Rate 0 takes the 20 samples back to back. missed is set from 99 to 0, times start at zero
    // and never go back, and the port is let go afterwards.
    ASSERT_EQ(voka_record(box, 0, samples.data(), samples.size(), &missed), VOKA_OK);
    EXPECT_EQ(missed, 0u);
    EXPECT_EQ(samples[0].time, 0.0);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        EXPECT_EQ(samples[i].counts[0], 700u);
        EXPECT_EQ(samples[i].counts[1], 300u);
        if (i > 0) {
            EXPECT_GE(samples[i].time, samples[i - 1].time);
        }
    }
    EXPECT_TRUE(state_lock_free()) << "the port is let go after the recording";
}

// Only what cannot vary is checked of the clock: a sample is never taken before its slot.
TEST_F(LibraryTest, ARecordingAtARateTakesNoSampleBeforeItsSlot) {
    open();
    std::vector<voka_sample> samples(10);
    ASSERT_EQ(voka_record(box, 200, samples.data(), samples.size(), nullptr), VOKA_OK);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // The slot of sample i is i/200 s, so i=3 → 0.015 s. The 1e-6 leeway is for floating-point
        // rounding of that slot time.
        EXPECT_GE(samples[i].time, static_cast<double>(i) / 200 - 1e-6) << i;
    }
}

// Does nothing. Installing it keeps SIGALRM from ending the process, so the signal only interrupts
// the wait.
void on_alarm(int) {}

TEST_F(LibraryTest, ASignalEndsTheWaitForTheNextSampleAndKeepsThoseTaken) {
    open();
    struct sigaction action {};
    action.sa_handler = &on_alarm;
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGALRM, &action, &previous), 0);
    voka_schedule* schedule = nullptr;
    // At 1 a second, the first sample is due at once and the second 1 s later. The 50 ms timer
    // fires during that wait.
    ASSERT_EQ(voka_schedule_start(box, 1.0, &schedule), VOKA_OK);
    EXPECT_FALSE(state_lock_free()) << "a schedule holds the port";
    // it_interval stays zero, so the timer fires once.
    itimerval in_50_ms{};
    in_50_ms.it_value.tv_usec = 50'000;
    ASSERT_EQ(setitimer(ITIMER_REAL, &in_50_ms, nullptr), 0);
    voka_sample samples[3];
    std::size_t taken = 99;
    EXPECT_EQ(voka_schedule_take(schedule, samples, 3, &taken), VOKA_E_INTERRUPTED);
    EXPECT_EQ(taken, 1u) << "the first sample is due at once, the second a second later";
    EXPECT_EQ(samples[0].counts[0], 700u);
    // Ending the schedule lets the hold go that starting it took. The previous SIGALRM disposition
    // is then restored.
    EXPECT_EQ(voka_schedule_end(schedule), VOKA_OK);
    EXPECT_TRUE(state_lock_free());
    sigaction(SIGALRM, &previous, nullptr);
}

TEST_F(LibraryTest, AScheduleOnABoxAlreadyHeldLeavesItHeld) {
    open();
    ASSERT_EQ(voka_hold(box), VOKA_OK);
    voka_schedule* schedule = nullptr;
    ASSERT_EQ(voka_schedule_start(box, 0, &schedule), VOKA_OK);
    voka_sample sample;
    ASSERT_EQ(voka_schedule_take(schedule, &sample, 1, nullptr), VOKA_OK);
    // Ending a schedule on a box that was already held leaves the hold in place; the caller's
    // release is still needed.
    ASSERT_EQ(voka_schedule_end(schedule), VOKA_OK);
    EXPECT_FALSE(state_lock_free());
    EXPECT_EQ(voka_release(box), VOKA_OK);
    // The refused start sets schedule to null, replacing the pointer to the schedule ended above.
    EXPECT_EQ(voka_schedule_start(box, -1, &schedule), VOKA_E_ARGUMENT);
    EXPECT_EQ(schedule, nullptr);
}

// A hold let go under a running schedule (by the caller, or by ending the schedule that took it)
// is not a licence to sample without a turn: the take answers that the port is not held.
TEST_F(LibraryTest, AScheduleWhoseHoldWasLetGoTakesNothing) {
    open();
    voka_schedule* first = nullptr;
    voka_schedule* second = nullptr;
    // The box is not held, so the first start takes the hold and the second uses it too.
    ASSERT_EQ(voka_schedule_start(box, 0, &first), VOKA_OK);
    ASSERT_EQ(voka_schedule_start(box, 0, &second), VOKA_OK);
    voka_sample sample;
    std::size_t taken = 99;
    ASSERT_EQ(voka_schedule_take(second, &sample, 1, &taken), VOKA_OK);
    ASSERT_EQ(voka_schedule_end(first), VOKA_OK) << "the first took the hold, and lets it go";
    EXPECT_TRUE(state_lock_free());
    EXPECT_EQ(voka_schedule_take(second, &sample, 1, &taken), VOKA_E_NOT_HELD);
    EXPECT_EQ(taken, 0u);
    EXPECT_TRUE(state_lock_free()) << "nothing was read outside a turn";
    EXPECT_EQ(voka_schedule_end(second), VOKA_OK);

    ASSERT_EQ(voka_schedule_start(box, 0, &first), VOKA_OK);
    ASSERT_EQ(voka_release(box), VOKA_OK);
    // After the caller's release, the take answers VOKA_E_NOT_HELD with nothing taken. Ending the
    // schedule answers the same, since the hold it took is already gone.
    EXPECT_EQ(voka_schedule_take(first, &sample, 1, &taken), VOKA_E_NOT_HELD);
    EXPECT_EQ(taken, 0u);
    EXPECT_EQ(voka_schedule_end(first), VOKA_E_NOT_HELD);
}

// Two boxes on one state file in two threads: every call is a turn of its own, so no relay
// command is lost to a read that began before it.
TEST_F(LibraryTest, TwoBoxesOnOneStateFileTakeTurns) {
    open();
    voka_box* other = nullptr;
    ASSERT_EQ(voka_open(&other, ("sim:" + state).c_str()), VOKA_OK);
    // Reads 50 times in parallel with the relay writes. The counts stay at 700 throughout, so no
    // read ever sees a half-written state.
    std::thread reader([&] {
        unsigned counts[2];
        for (int i = 0; i < 50; ++i) {
            EXPECT_EQ(voka_read(other, counts), VOKA_OK);
            EXPECT_EQ(counts[0], 700u);
        }
    });
    // The last command is i = 49, so 49 % 16 = 1 must be what the port shows afterwards.
    for (unsigned i = 0; i < 50; ++i) ASSERT_EQ(voka_set_relays(box, i % 16), VOKA_OK);
    reader.join();
    voka_close(other);
    unsigned mask = 0;
    ASSERT_EQ(voka_relays(box, &mask), VOKA_OK);
    EXPECT_EQ(mask, 49u % 16u) << "the last command is the one on the port";
}

}  // namespace
