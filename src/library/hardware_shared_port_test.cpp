/*
 * Tests HardwareSharedPort against FakePortSystem, a fake kernel that records each request as a
 * text line in `calls`, advances a nanosecond `clock` through its pauses, and answers from queued
 * results and switches the test sets. Each test sets those switches, drives a port through
 * open_address or open_device, take_turn, register access and end_turn, then checks the answered
 * codes and the exact sequence of recorded calls. DeviceTurnTest adds a scratch proc tree whose
 * base-addr file ties a device to a base address, so the port is reached through that device. The
 * last test checks that direct I/O permission is granted or refused per thread.
 */
#include "library/hardware_shared_port.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <utility>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "kodrun_voka.h"
#include "testing/fake_port_system.h"
#include "testing/temporary_folder.h"

namespace voka {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;
using testing::FakePortSystem;

// The library's port on the kernel's real lock folder is never touched: no device exists for
// the fake, and the lock calls go to the fake too.
class HardwareSharedPortTest : public ::testing::Test {
protected:
    // Counts exact matches of one recorded call, for checks such as "hold signals" appearing once
    // however long the wait.
    long count(const std::string& call) const { return std::count(kernel.calls.begin(), kernel.calls.end(), call); }

    // One fake per test, shared by every port the test builds, so recorded calls and the clock
    // accumulate across ports and turns.
    FakePortSystem kernel;
};

TEST_F(HardwareSharedPortTest, EachTurnTakesTheLockAndLetsItGoAndNoPrivilegeIsDropped) {
    // With the grant allowed, open_address takes direct access; ARefusedOpenGivesTheAdvice leaves
    // it unset and gets VOKA_E_REFUSED.
    kernel.grant_error = 0;
    kernel.started_elevated = true;
    {
        HardwareSharedPort port(kernel);
        ASSERT_EQ(port.open_address(0xD010), VOKA_OK);
        ASSERT_EQ(port.take_turn(5000), VOKA_OK);
        port.write(0xD010, 0xB0);
        ASSERT_EQ(port.end_turn(), VOKA_OK);
        ASSERT_EQ(port.take_turn(5000), VOKA_OK);
        ASSERT_EQ(port.end_turn(), VOKA_OK);
    }
    // 53264 is 0xD010 and two registers are granted; 176 is the 0xB0 written; descriptor 9 is the
    // lock file, opened once and closed only when the port is destroyed, while each turn is one
    // flock try and one unlock.
    EXPECT_THAT(kernel.calls, ElementsAre("ioperm 53264 2", "open lock /run/lock/kodrun_voka_D010.lock", "flock 9 try",
                                          "out 53264 176", "unlock 9", "flock 9 try", "unlock 9", "close 9"))
        << "the lock file is opened once and closed with the port; no drop of the caller's privileges";
}

// The wait for another holder takes none of the caller's signals or timers: attempts at growing
// intervals until the bound.
TEST_F(HardwareSharedPortTest, ABusyPortIsTriedAtGrowingIntervalsAndReportedBusyAfterTheWait) {
    kernel.grant_error = 0;
    kernel.lock_held = true;
    HardwareSharedPort port(kernel);
    ASSERT_EQ(port.open_address(0x378), VOKA_OK);
    EXPECT_EQ(port.take_turn(5000), VOKA_E_BUSY);
    // The clock is in nanoseconds: the 5000 ms bound is 5e9 ns, and the upper limit lets the last
    // pause overrun by under 10 ms.
    EXPECT_GE(kernel.clock, 5'000'000'000) << "the whole wait";
    EXPECT_LT(kernel.clock, 5'010'000'000);
    // Calls 0 and 1 are the grant and the lock-file open; the pauses then double from 500 µs and
    // stay at 2000 µs.
    EXPECT_THAT(std::vector<std::string>(kernel.calls.begin() + 2, kernel.calls.begin() + 11),
                ElementsAre("flock 9 try", "hold signals", "pause 500us", "flock 9 try", "pause 1000us",
                            "flock 9 try", "pause 2000us", "flock 9 try", "pause 2000us"))
        << "no signal slips by unseen between two pauses";
    EXPECT_EQ(kernel.calls.back(), "release signals") << "the thread's mask is put back";
    EXPECT_EQ(count("hold signals"), 1);
    EXPECT_THAT(kernel.calls, Not(Contains("pause 4000us")))
        << "the port never idles long after its holder lets go: a holder that lets go for a few "
           "milliseconds between batches is seen";
    // A turn that was never taken is never unlocked.
    EXPECT_THAT(kernel.calls, Not(Contains("unlock 9")));
    AdviceText advice;
    port.advise(advice);
    EXPECT_EQ(advice.view(),
              "no access to the parallel port at 0x378: the port is busy: another run of this driver held it for "
              "more than 5 seconds");
}

// A box that waits is known as waiting to the holder, and only while it waits; a holder sees
// those waiting on its port.
TEST_F(HardwareSharedPortTest, ABoxIsKnownAsWaitingWhileItWaitsAndSeesThoseWaitingForItsTurn) {
    kernel.grant_error = 0;
    HardwareSharedPort port(kernel);
    ASSERT_EQ(port.open_address(0x378), VOKA_OK);
    ASSERT_EQ(port.take_turn(5000), VOKA_OK);
    // `marks` records the waiter mark being set (true) and cleared (false); a turn taken at the
    // first try sets none.
    EXPECT_TRUE(kernel.marks.empty());
    EXPECT_EQ(port.waiters(), SharedPort::Waiters::none);
    // Stands for another process waiting on this port, which waiters() must report while the turn
    // is held.
    kernel.marked_by_others = true;
    EXPECT_EQ(port.waiters(), SharedPort::Waiters::some);
    ASSERT_EQ(port.end_turn(), VOKA_OK);

    // An empty pause_results lets every pause run out the 100 ms bound (busy); {0, EINTR} ends the
    // second pause with a signal (interrupted).
    for (const auto& [pauses, answer] : {std::pair{std::deque<int>{}, VOKA_E_BUSY},
                                         std::pair{std::deque<int>{0, EINTR}, VOKA_E_INTERRUPTED}}) {
        kernel.marks.clear();
        kernel.lock_held = true;
        kernel.pause_results = pauses;
        EXPECT_EQ(port.take_turn(100), answer);
        EXPECT_EQ(kernel.marks, (std::vector<bool>{true, false})) << "however the wait ends, the mark goes with it";
    }
    kernel.marks.clear();
    kernel.lock_held = false;
    // Two failed tries then success: the box waited, so it marked itself and cleared the mark once
    // it had the turn.
    kernel.lock_results = {EWOULDBLOCK, EWOULDBLOCK, 0};
    ASSERT_EQ(port.take_turn(5000), VOKA_OK);
    EXPECT_EQ(kernel.marks, (std::vector<bool>{true, false}));
}

TEST_F(HardwareSharedPortTest, ASignalOfTheCallersDuringTheWaitIsAnInterruptionNotABusyPort) {
    kernel.grant_error = 0;
    kernel.lock_held = true;
    // The pauses are 500, 1000 and 2000 µs, and the third answers EINTR, so there are three flock
    // tries and one 2000 µs pause.
    kernel.pause_results = {0, 0, EINTR};
    HardwareSharedPort port(kernel);
    ASSERT_EQ(port.open_address(0x378), VOKA_OK);
    EXPECT_EQ(port.take_turn(5000), VOKA_E_INTERRUPTED);
    EXPECT_EQ(count("pause 2000us"), 1) << "ended by the third pause";
    EXPECT_EQ(kernel.calls.back(), "release signals");
    EXPECT_EQ(count("flock 9 try"), 3);
    // The interrupted call left nothing held, so the same port object takes its turn at once.
    kernel.lock_held = false;
    EXPECT_EQ(port.take_turn(5000), VOKA_OK) << "a later call takes its turn";
}

TEST_F(HardwareSharedPortTest, AShorterWaitIsBoundedByIt) {
    kernel.grant_error = 0;
    kernel.lock_held = true;
    HardwareSharedPort port(kernel);
    ASSERT_EQ(port.open_address(0x378), VOKA_OK);
    EXPECT_EQ(port.take_turn(3), VOKA_E_BUSY);
    // The pauses add up to exactly the 3 ms bound: after 500 and 1000 µs the last is cut to the
    // 1500 µs left.
    EXPECT_EQ(kernel.clock, 3'000'000);
    kernel.calls.clear();
    // A bound of 0 is one try: no signal hold, no pause.
    EXPECT_EQ(port.take_turn(0), VOKA_E_BUSY);
    EXPECT_THAT(kernel.calls, ElementsAre("flock 9 try")) << "no wait at all";
}

// Through the device each turn opens and claims it, and ends by closing it: a PPRELEASE would
// wait behind another program's waiting claim.
class DeviceTurnTest : public HardwareSharedPortTest {
protected:
    void SetUp() override {
        std::filesystem::create_directories(proc + "/sys/dev/parport/parport0");
        // 888 is 0x378, which the port reports as its base and which names the lock file _0378.
        std::ofstream(proc + "/sys/dev/parport/parport0/base-addr") << "888\t0\n";
        // The fake answers descriptor 7 when the device is opened.
        kernel.open_results[device] = 7;
    }

    int open(HardwareSharedPort& port) { return port.open_device(device); }

    testing::TemporaryFolder scratch{"voka-shared-port"};
    std::string proc = scratch.path() + "/proc";
    std::string device = scratch.path() + "/dev/parport0";
};

TEST_F(DeviceTurnTest, EachTurnClaimsTheDeviceAndClosesItAndClosingThePortGivesBackTheLockFile) {
    {
        HardwareSharedPort port(kernel, proc);
        ASSERT_EQ(open(port), VOKA_OK);
        ASSERT_EQ(port.take_turn(5000), VOKA_OK);
        EXPECT_EQ(port.read(0x379), 0xD9);
        ASSERT_EQ(port.end_turn(), VOKA_OK);
        ASSERT_EQ(port.take_turn(5000), VOKA_OK);
        ASSERT_EQ(port.end_turn(), VOKA_OK);
    }
    // The device opened by open_device serves the first turn; the second turn opens it again. Each
    // claim is given the turn's remaining bound in milliseconds, and each turn ends with the
    // device closed before the unlock.
    EXPECT_THAT(kernel.calls,
                ElementsAre("open " + device, "open lock /run/lock/kodrun_voka_0378.lock", "flock 9 try",
                            "claim 7 within 5000", "ioctl 7 PPRSTATUS", "close 7", "unlock 9", "flock 9 try",
                            "open " + device, "claim 7 within 5000", "close 7", "unlock 9", "close 9"));
    // Closing the device is the only way a claim is let go.
    EXPECT_EQ(count("ioctl 7 PPRELEASE"), 0);
}

// One way a claim ends: a name for the test's suffix, the errno the fake claim answers, and the
// code take_turn must answer.
struct ClaimCase {
    const char* name;
    int claim_result;
    int answer;
};

class ClaimEndTest : public DeviceTurnTest, public ::testing::WithParamInterface<ClaimCase> {};

TEST_P(ClaimEndTest, AClaimThatFailsLetsGoOfTheDeviceAndTheLock) {
    HardwareSharedPort port(kernel, proc);
    ASSERT_EQ(open(port), VOKA_OK);
    kernel.claim_results = {GetParam().claim_result};
    EXPECT_EQ(port.take_turn(5000), GetParam().answer);
    // However the claim fails, the device is closed and then the lock released, in that order, as
    // the last two calls.
    EXPECT_THAT(std::vector<std::string>(kernel.calls.end() - 2, kernel.calls.end()), ElementsAre("close 7", "unlock 9"));
}

// Timeouts and an exclusive holder count as busy, a signal as an interruption, any other error as
// refused.
INSTANTIATE_TEST_SUITE_P(Ends, ClaimEndTest,
                         ::testing::Values(ClaimCase{"timer", ETIMEDOUT, VOKA_E_BUSY},
                                           ClaimCase{"callers_signal", EINTR, VOKA_E_INTERRUPTED},
                                           ClaimCase{"exclusive_holder", ENXIO, VOKA_E_BUSY},
                                           ClaimCase{"other", ENOMEM, VOKA_E_REFUSED}),
                         [](const ::testing::TestParamInfo<ClaimCase>& info) { return std::string(info.param.name); });

TEST_F(DeviceTurnTest, WhileTheKernelSaysAnotherDeviceHoldsThePortTheWaitIsSpentOutsideTheClaim) {
    const std::string active = proc + "/sys/dev/parport/parport0/devices/active";
    std::filesystem::create_directories(proc + "/sys/dev/parport/parport0/devices");
    // While the active file names another device, the box pauses outside the kernel's claim
    // instead of claiming.
    std::ofstream(active) << "lp0\n";
    HardwareSharedPort port(kernel, proc);
    ASSERT_EQ(open(port), VOKA_OK);
    EXPECT_EQ(port.take_turn(300), VOKA_E_BUSY);
    EXPECT_EQ(count("claim 7 within 1"), 0) << "never a claim that would wait in the kernel";
    EXPECT_EQ(kernel.clock, 300'000'000) << "the whole wait";
    EXPECT_THAT(std::vector<std::string>(kernel.calls.end() - 2, kernel.calls.end()), ElementsAre("close 7", "unlock 9"));
    std::ofstream(active) << "none\n";
    // Once the file says none, the same port claims with the full 300 ms.
    ASSERT_EQ(port.take_turn(300), VOKA_OK);
    EXPECT_THAT(kernel.calls, Contains("claim 7 within 300"));
}

TEST_F(DeviceTurnTest, APortSaysWhetherItIsReachedDirectlyOrThroughTheDevice) {
    HardwareSharedPort through_device(kernel, proc);
    ASSERT_EQ(open(through_device), VOKA_OK);
    EXPECT_EQ(through_device.access_kind(), VOKA_ACCESS_DEVICE);
    // The base comes from base-addr, not from the device name.
    EXPECT_EQ(through_device.port_base(), 0x378);
    EXPECT_EQ(through_device.port_path(), device);
    kernel.grant_error = 0;
    HardwareSharedPort direct(kernel, proc);
    ASSERT_EQ(direct.open_address(0x278), VOKA_OK);
    EXPECT_EQ(direct.access_kind(), VOKA_ACCESS_DIRECT);
    EXPECT_EQ(direct.port_base(), 0x278);
    EXPECT_EQ(direct.port_path(), "") << "no device at that address";
}

TEST_F(DeviceTurnTest, ALostPortIsAdvisedWithoutWhatAProgramWouldSayOfItsRun) {
    HardwareSharedPort port(kernel, proc);
    ASSERT_EQ(open(port), VOKA_OK);
    ASSERT_EQ(port.take_turn(5000), VOKA_OK);
    // The status read fails with ENODEV; the read marks the port lost, and the advice names the
    // request, the device and the error's text.
    kernel.control_errors[PPRSTATUS] = ENODEV;
    port.read(0x379);
    ASSERT_TRUE(port.lost());
    AdviceText advice;
    port.advise(advice);
    EXPECT_EQ(advice.view(), "lost the parallel port at 0x378 during the run (PPRSTATUS on " + device +
                                 ": No such device)");
}

TEST_F(DeviceTurnTest, TheClaimHasWhatTheLockLeftOfTheWait) {
    kernel.lock_results = {EWOULDBLOCK, EWOULDBLOCK};
    HardwareSharedPort port(kernel, proc);
    ASSERT_EQ(open(port), VOKA_OK);
    ASSERT_EQ(port.take_turn(5000), VOKA_OK);
    // Two failed lock tries cost 500 + 1000 µs; 5000 - 1.5 leaves 4998.5 ms, which the claim gets
    // rounded up to 4999.
    EXPECT_THAT(kernel.calls, Contains("claim 7 within 4999")) << "1.5 ms of pauses, rounded up";
}

TEST(ClaimSignal, TheHeaderNamesTheSignalTheClaimTimerSends) { EXPECT_EQ(VOKA_CLAIM_SIGNAL, claim_signal()); }

// The header spells the wait out for C; it is the programs' own.
TEST(PortWait, TheHeaderSaysTheProgramsWait) { EXPECT_EQ(VOKA_DEFAULT_WAIT_MILLISECONDS, port_wait_milliseconds); }

TEST_F(HardwareSharedPortTest, ARefusedOpenGivesTheAdvice) {
    HardwareSharedPort port(kernel);
    // The grant stays refused and no device is set up, so neither way in works.
    EXPECT_EQ(port.open_address(0x378), VOKA_E_REFUSED);
    AdviceText advice;
    port.advise(advice);
    EXPECT_THAT(std::string(advice.view()), ::testing::StartsWith("no access to the parallel port at 0x378: run as root"));
}

// Direct I/O permission is the opening thread's (and its later children's): another thread is
// granted it anew, or found to have inherited it, or refused with a code, never left to fault
// on an in or out instruction. The mark is the thread's own storage, not its id, which a new
// thread may reuse.
TEST_F(HardwareSharedPortTest, AnotherThreadIsGrantedOrProbedOrRefusedWithACode) {
    kernel.grant_error = 0;
    HardwareSharedPort port(kernel);
    ASSERT_EQ(port.open_address(0x1F0), VOKA_OK);
    EXPECT_EQ(port.check_thread(), VOKA_OK);
    // 496 is 0x1F0; the opening thread's own later checks make no further grant request.
    EXPECT_EQ(count("ioperm 496 2"), 1) << "the opening thread is marked";

    int granted = 0, probed = 0, refused = 0, again = 0;
    // A new thread carries no mark, so it is granted anew: the second grant request.
    std::thread([&] { granted = port.check_thread(); }).join();
    EXPECT_EQ(granted, VOKA_OK) << "a thread that may be granted the permission gets it";
    // The grant is now refused but the probe succeeds, so the thread is found to have inherited
    // permission; its second check uses its mark, so the probe runs once.
    kernel.grant_error = EPERM;
    kernel.thread_probe = true;
    std::thread([&] {
        probed = port.check_thread();
        again = port.check_thread();
    }).join();
    EXPECT_EQ(probed, VOKA_OK) << "a thread that inherited the permission keeps it";
    EXPECT_EQ(again, VOKA_OK);
    EXPECT_EQ(count("probe 496"), 1) << "once a thread";
    kernel.thread_probe = false;
    std::thread([&] { refused = port.check_thread(); }).join();
    EXPECT_EQ(refused, VOKA_E_THREAD);
    EXPECT_EQ(port.check_thread(), VOKA_OK) << "the opening thread keeps its permission";
    // Four grant requests: the open, the granted thread, the probed thread's first try and the
    // refused thread; the opening thread's checks add none.
    EXPECT_EQ(count("ioperm 496 2"), 4);
}

}  // namespace
}  // namespace voka
