/*
 * Drives LinuxPortAccess against FakePortSystem, which records each kernel call as a string in
 * kernel.calls, and checks those sequences along with the refusal, loss and privilege outcomes.
 * Each test gets a temporary folder holding its own proc, dev and lock trees, so the parport
 * entries added by add_parport decide which device the search finds for a base address. Ports in
 * the recorded calls are decimal, so 888 is 0x378 and 889 is 0x379; written values are decimal
 * too, so 0xBA shows as 186. Parameterized suites cover refusal causes with their advice, each
 * request whose failure loses the port, and whole runs that end in a report instead of an answer.
 */
#include "port/linux/linux_port_access.h"
#include "port/linux/refusal_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <sys/ioctl.h>
#include <linux/ppdev.h>

#include "testing/driver_run.h"
#include "testing/fake_port_system.h"
#include "testing/temporary_folder.h"

namespace voka {
namespace {

using testing::FakePortSystem;

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A /proc, /dev and lock folder of our own: parport devices at the given base addresses.
class PortAccessTest : public ::testing::Test {
protected:
    // The parport folders under proc are made per test by add_parport, so a test that adds none
    // still searches an existing, empty tree.
    void SetUp() override {
        std::filesystem::create_directories(proc);
        std::filesystem::create_directories(dev);
    }

    // Writes the file the device search reads for a parport's address. Its first decimal field is
    // the base, so "888\t1912\n" places the parport at 0x378 and "632\t0\n" places it at 0x278.
    void add_parport(int number, const std::string& base_addr_text) {
        const std::string directory = proc + "/sys/dev/parport/parport" + std::to_string(number);
        std::filesystem::create_directories(directory);
        std::ofstream(directory + "/base-addr") << base_addr_text;
    }

    std::string device(int number) const { return dev + "/parport" + std::to_string(number); }
    // The lock call expected for base 0x378: name_lock appends the base as four hex digits, giving
    // kodrun_voka_0378.lock under the lock folder.
    std::string lock_of_0378() const { return "open lock " + locks + "/kodrun_voka_0378.lock"; }

    // Formats the refusal as a program named kodrun_voka1 would print it, so tests can match its
    // prefix and its advice.
    std::string refusal_line(LinuxPortAccess& access) {
        FixedText<512> line;
        describe_refusal(access, "kodrun_voka1", line);
        return std::string(line.view());
    }

    // scratch must stay declared before root, proc, dev and locks: members are initialized in
    // declaration order, and those paths are built from its path.
    testing::TemporaryFolder scratch{"voka-port"};
    std::string root = scratch.path();
    std::string proc = root + "/proc", dev = root + "/dev", locks = root + "/lock";
    FakePortSystem kernel;
};

// With grant_error 0, ioperm succeeds, and with no parport listed no device is opened. The lock is
// tried without waiting on descriptor 9 from the fake. Then read(0x379) becomes in 889 and
// write(0x378, 0xBA) becomes out 888 186.
TEST_F(PortAccessTest, DirectAccessTakesTheLockThenUsesInAndOutOnExactlyTheTwoRegisters) {
    kernel.grant_error = 0;
    LinuxPortAccess access(kernel, proc, dev, locks);
    ASSERT_TRUE(access.request_access(0x378, 2));
    EXPECT_EQ(access.read(0x379), 0x42);
    access.write(0x378, 0xBA);
    EXPECT_THAT(kernel.calls,
                ElementsAre("ioperm 888 2", lock_of_0378(), "flock 9 try", "in 889", "out 888 186"))
        << "no timer when the lock is free and there is no device to claim";
}

// parport0 at 632 (0x278) is passed over and parport1 at 888 is opened as descriptor 7. The claim
// comes only after the lock, bounded by a 5000 ms timer that is disarmed as soon as PPCLAIM
// returns.
TEST_F(PortAccessTest, DirectAccessAlsoClaimsTheDeviceWhereItCanOpenItToKeepTheKernelsUsersOut) {
    kernel.grant_error = 0;
    add_parport(0, "632\t0\n");
    add_parport(1, "888\t1912\n");
    kernel.open_results[device(1)] = 7;
    LinuxPortAccess access(kernel, proc, dev, locks);
    ASSERT_TRUE(access.request_access(0x378, 2));
    access.write(0x378, 0xBA);
    EXPECT_THAT(kernel.calls, ElementsAre("ioperm 888 2", "open " + device(1), lock_of_0378(), "flock 9 try",
                                          "arm 5000", "ioctl 7 PPCLAIM", "disarm", "out 888 186"))
        << "the lock before the claim; the accesses stay direct";
}

// An open result of -EACCES makes the fake's open fail with EACCES. Direct access keeps going
// without a device, so neither a timer nor a claim follows the lock.
TEST_F(PortAccessTest, DirectAccessGoesOnWithoutADeviceThisUserMayNotOpen) {
    kernel.grant_error = 0;
    add_parport(0, "888\t0\n");
    kernel.open_results[device(0)] = -EACCES;
    LinuxPortAccess access(kernel, proc, dev, locks);
    ASSERT_TRUE(access.request_access(0x378, 2));
    EXPECT_THAT(kernel.calls, ElementsAre("ioperm 888 2", "open " + device(0), lock_of_0378(), "flock 9 try"));
}

// grant_error is left at the fake's default, so ioperm fails and the run falls back to the device
// at 888. parport12 at 956 and the default folder do not match, and every access becomes an ioctl
// on descriptor 7.
TEST_F(PortAccessTest, WithoutIoPermissionTheDeviceAtTheSameAddressIsClaimedSharedAfterTheLock) {
    add_parport(0, "632\t0\n");
    add_parport(1, "888\t1912\n");
    add_parport(12, "956\n");
    std::filesystem::create_directories(proc + "/sys/dev/parport/default");
    kernel.open_results[device(1)] = 7;
    LinuxPortAccess access(kernel, proc, dev, locks);
    ASSERT_TRUE(access.request_access(0x378, 2));
    EXPECT_EQ(access.read(0x378), 0x5A);
    EXPECT_EQ(access.read(0x379), 0xD9) << "the raw status register";
    access.write(0x378, 0xBA);
    EXPECT_FALSE(access.lost());
    EXPECT_THAT(kernel.calls,
                ElementsAre("ioperm 888 2", "open " + device(1), lock_of_0378(), "flock 9 try", "arm 5000",
                            "ioctl 7 PPCLAIM", "disarm", "ioctl 7 PPRDATA", "ioctl 7 PPRSTATUS", "ioctl 7 PPWDATA 186"))
        << "no PPEXCL: the printer driver keeps a registration on every port";
}

// lock_results is consumed one flock call at a time. EWOULDBLOCK fails the try, the timer is
// armed, and the blocking flock then succeeds. The claim then runs under the same timer before a
// single disarm.
TEST_F(PortAccessTest, ARunWaitsForTheLockHeldByAnotherRunUnderTheTimerThatAlsoBoundsTheClaim) {
    add_parport(0, "888\t0\n");
    kernel.open_results[device(0)] = 7;
    kernel.lock_results = {EWOULDBLOCK, 0};
    LinuxPortAccess access(kernel, proc, dev, locks);
    ASSERT_TRUE(access.request_access(0x378, 2));
    EXPECT_THAT(kernel.calls, ElementsAre("ioperm 888 2", "open " + device(0), lock_of_0378(), "flock 9 try",
                                          "arm 5000", "flock 9 wait", "ioctl 7 PPCLAIM", "disarm"))
        << "one bound for both waits";
}

// kernel.marks records each change of the waiting mark. The inner scope ends the first run before
// the second opens. Only the second finds the lock taken, so it alone marks itself while waiting
// and clears the mark once it holds the lock.
TEST_F(PortAccessTest, ARunIsKnownAsWaitingWhileItWaitsForTheLockAndOnlyThen) {
    add_parport(0, "888\t0\n");
    kernel.open_results[device(0)] = 7;
    {
        LinuxPortAccess access(kernel, proc, dev, locks);
        ASSERT_TRUE(access.request_access(0x378, 2));
        EXPECT_TRUE(kernel.marks.empty()) << "a free port: no mark, no cost";
    }
    kernel.lock_results = {EWOULDBLOCK, 0};
    LinuxPortAccess access(kernel, proc, dev, locks);
    ASSERT_TRUE(access.request_access(0x378, 2));
    EXPECT_EQ(kernel.marks, (std::vector<bool>{true, false})) << "marked for the wait, unmarked once it has the lock";
}

// One refusal scenario. open_result and lock_open_result are a descriptor or a negated errno, and
// lock_results feeds successive flock calls. failing_control names an ioctl request that fails
// with control_error; 0 means none fails.
struct RefusalCase {
    const char* name;
    int grant_error;
    bool root;
    bool device_present;
    int open_result;
    std::deque<int> lock_results;
    int lock_open_result;
    unsigned long failing_control;
    int control_error;
    AccessRefusal refusal;
    const char* advice;
};

class RefusalTest : public PortAccessTest, public ::testing::WithParamInterface<RefusalCase> {};

// Beyond the refusal itself, checks that the line starts with the program and port and contains
// the advice. It also checks that the line's only newline ends it and that every arm of the 5000
// ms timer was matched by a disarm.
TEST_P(RefusalTest, SaysWhyAndWhatToDo) {
    const RefusalCase& c = GetParam();
    kernel.grant_error = c.grant_error;
    kernel.root = c.root;
    kernel.lock_results = c.lock_results;
    kernel.lock_open_result = c.lock_open_result;
    if (c.device_present) {
        add_parport(0, "888\t0\n");
        kernel.open_results[device(0)] = c.open_result;
    }
    if (c.failing_control != 0) kernel.control_errors[c.failing_control] = c.control_error;
    LinuxPortAccess access(kernel, proc, dev, locks);
    EXPECT_FALSE(access.request_access(0x378, 2));
    EXPECT_EQ(access.refusal(), c.refusal);
    const std::string line = refusal_line(access);
    EXPECT_THAT(line, ::testing::StartsWith("kodrun_voka1: no access to the parallel port at 0x378: "));
    EXPECT_THAT(line, HasSubstr(c.advice));
    EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line";
    const int arms = static_cast<int>(std::count(kernel.calls.begin(), kernel.calls.end(), "arm 5000"));
    const int disarms = static_cast<int>(std::count(kernel.calls.begin(), kernel.calls.end(), "disarm"));
    EXPECT_EQ(arms, disarms) << "no timer is left running";
}

// In the lock cases the try gets EWOULDBLOCK and the wait gets EINTR, as the timer would end it.
// For the claim, EINTR means busy, ENXIO means exclusive use, and other errors such as ENOMEM mean
// unclaimable. EPERM under root is lockdown. ENOSYS wins even when the device open fails with
// ENXIO, since that error is neither EACCES nor EPERM.
INSTANTIATE_TEST_SUITE_P(
    Causes, RefusalTest,
    ::testing::Values(
        RefusalCase{"plain user", EPERM, false, false, 0, {}, 9, 0, 0, AccessRefusal::not_permitted,
                    "run as root, give the program cap_sys_rawio, or use the parallel-port device with group lp"},
        RefusalCase{"not in lp", EPERM, false, true, -EACCES, {}, 9, 0, 0, AccessRefusal::device_not_permitted,
                    "parport0 may not be opened by this user: add the user to group lp"},
        RefusalCase{"lock held past the wait", EPERM, false, true, 5, {EWOULDBLOCK, EINTR}, 9, 0, 0,
                    AccessRefusal::lock_busy,
                    "the port is busy: another run of this driver held it for more than 5 seconds"},
        RefusalCase{"lock held past the wait, direct", 0, true, false, 0, {EWOULDBLOCK, EINTR}, 9, 0, 0,
                    AccessRefusal::lock_busy, "another run of this driver held it"},
        RefusalCase{"lock file a link", 0, true, false, 0, {}, -ELOOP, 0, 0, AccessRefusal::lock_unusable,
                    "lock/kodrun_voka_0378.lock cannot be used: Too many levels of symbolic links"},
        RefusalCase{"claim past the wait", EPERM, false, true, 5, {}, 9, PPCLAIM, EINTR, AccessRefusal::device_busy,
                    "parport0 is busy: another driver or program held the port for more than 5 seconds"},
        RefusalCase{"claim past the wait, direct", 0, true, true, 5, {}, 9, PPCLAIM, EINTR,
                    AccessRefusal::device_busy, "another driver or program held the port"},
        RefusalCase{"exclusive holder", EPERM, false, true, 5, {}, 9, PPCLAIM, ENXIO, AccessRefusal::device_exclusive,
                    "parport0 is busy: another driver or program has the port for its exclusive use"},
        RefusalCase{"claim fails otherwise", EPERM, false, true, 5, {}, 9, PPCLAIM, ENOMEM,
                    AccessRefusal::device_unclaimable, "parport0 could not be claimed: Cannot allocate memory"},
        RefusalCase{"lockdown", EPERM, true, false, 0, {}, 9, 0, 0, AccessRefusal::refused_to_root, "kernel lockdown"},
        RefusalCase{"no ioperm", ENOSYS, false, false, 0, {}, 9, 0, 0, AccessRefusal::no_permission_support,
                    "without I/O-port permission support"},
        RefusalCase{"no ioperm, no driver behind the device", ENOSYS, true, true, -ENXIO, {}, 9, 0, 0,
                    AccessRefusal::no_permission_support, "parallel-port device"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) {
        // gtest accepts only letters, digits and underscores in a parameter's name, so the spaces
        // and commas in a case name become underscores: "not in lp" becomes not_in_lp.
        std::string name = info.param.name;
        for (char& c : name) {
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        }
        return name;
    });

// The port going away during a run (an adapter pulled out): every failed request ends the
// use of the port, and nothing read after it counts.
class LostPortTest : public PortAccessTest, public ::testing::WithParamInterface<unsigned long> {};

// The failure is injected only after request_access, so the claim succeeds. Whichever of the three
// requests fails first, later reads and writes make no call, and describe_loss names that request,
// the device and ENODEV's text.
TEST_P(LostPortTest, AFailedRequestAfterTheClaimLosesThePortForTheRestOfTheRun) {
    add_parport(0, "888\t0\n");
    kernel.open_results[device(0)] = 7;
    LinuxPortAccess access(kernel, proc, dev, locks);
    ASSERT_TRUE(access.request_access(0x378, 2));
    kernel.control_errors[GetParam()] = ENODEV;
    access.read(0x378);
    access.read(0x379);
    access.write(0x378, 0x30);
    EXPECT_TRUE(access.lost());
    const std::size_t calls_when_lost = kernel.calls.size();
    access.read(0x379);
    access.write(0x378, 0xB0);
    EXPECT_EQ(kernel.calls.size(), calls_when_lost) << "no request after the loss";

    FixedText<512> line;
    describe_loss(access, "kodrun_voka1", line);
    EXPECT_EQ(line.view(), "kodrun_voka1: lost the parallel port at 0x378 during the run (" +
                               FakePortSystem::name(GetParam()) + " on " + device(0) +
                               ": No such device), so no answer is given\n");
}

// Each case is named by its request: PPRDATA, PPRSTATUS or PPWDATA.
INSTANTIATE_TEST_SUITE_P(Requests, LostPortTest, ::testing::Values(PPRDATA, PPRSTATUS, PPWDATA),
                         [](const ::testing::TestParamInfo<unsigned long>& info) {
                             return FakePortSystem::name(info.param);
                         });

// Whole runs through the device with one request failing: the report instead of an answer.
struct LostRunCase {
    // The words given to run_words for one whole run.
    std::vector<std::string> words;
    unsigned long failing_request;
};

class LostPortRunTest : public PortAccessTest, public ::testing::WithParamInterface<LostRunCase> {};

// EIO on the chosen request ends the run with status 1 and the output testing::privilege_report,
// the same for every case.
TEST_P(LostPortRunTest, ARunWhosePortWasLostGivesTheReportAndNoAnswer) {
    add_parport(0, "888\t0\n");
    kernel.open_results[device(0)] = 7;
    LinuxPortAccess access(kernel, proc, dev, locks);
    // The claim and the start-up succeed; the failure comes with the operation's first request
    // of that kind, or with the start-up's own read for PPRDATA.
    kernel.control_errors[GetParam().failing_request] = EIO;
    const testing::RunOutcome outcome = testing::run_words(access, GetParam().words);
    EXPECT_EQ(outcome.output, testing::privilege_report);
    EXPECT_EQ(outcome.status, 1);
}

INSTANTIATE_TEST_SUITE_P(Runs, LostPortRunTest,
                         ::testing::Values(LostRunCase{{"ea", "0"}, PPRSTATUS}, LostRunCase{{"ead", "1"}, PPRSTATUS},
                                           LostRunCase{{"sb", "2", "1"}, PPWDATA},
                                           LostRunCase{{"ea", "2"}, PPWDATA}, LostRunCase{{"titre"}, PPRDATA},
                                           LostRunCase{{"nea", "0"}, PPWDATA}));

// The drop comes between ioperm and opening the lock, so the lock file is opened with the caller's
// own rights. The later in 888 shows that the ioperm grant survives the drop.
TEST_F(PortAccessTest, AnElevatedProgramGivesUpItsPrivilegesRightAfterTheGrantBeforeTheLock) {
    kernel.grant_error = 0;
    kernel.started_elevated = true;
    LinuxPortAccess access(kernel, proc, dev, locks);
    ASSERT_TRUE(access.request_access(0x378, 2));
    EXPECT_THAT(kernel.calls, ElementsAre("ioperm 888 2", "drop", lock_of_0378(), "flock 9 try"))
        << "the lock file is opened with the caller's own rights";
    access.read(0x378);
    EXPECT_EQ(kernel.calls.back(), "in 888") << "the grant outlives the drop";
}

// The device is opened before the drop, while the privileges the program started with still apply.
// The claim comes only after the drop and the lock.
TEST_F(PortAccessTest, AnElevatedProgramOpensTheDeviceBeforeTheDropAndClaimsItAfter) {
    kernel.started_elevated = true;
    add_parport(0, "888\t0\n");
    kernel.open_results[device(0)] = 7;
    LinuxPortAccess access(kernel, proc, dev, locks);
    ASSERT_TRUE(access.request_access(0x378, 2));
    EXPECT_THAT(kernel.calls, ElementsAre("ioperm 888 2", "open " + device(0), "drop", lock_of_0378(),
                                          "flock 9 try", "arm 5000", "ioctl 7 PPCLAIM", "disarm"));
}

// Neither ioperm nor a device works here, yet the last recorded call is still the drop, so a
// refused run keeps no privilege either.
TEST_F(PortAccessTest, AnElevatedProgramAlsoGivesThemUpWhenRefused) {
    kernel.started_elevated = true;
    LinuxPortAccess access(kernel, proc, dev, locks);
    EXPECT_FALSE(access.request_access(0x378, 2));
    EXPECT_EQ(kernel.calls.back(), "drop");
}

// With drop_error EPERM the drop is the last call: no lock is opened, and the refusal is
// privileges_kept with its own line.
TEST_F(PortAccessTest, AProgramThatCannotGiveUpItsPrivilegesDoesNotRunNorTakeTheLock) {
    kernel.grant_error = 0;
    kernel.started_elevated = true;
    kernel.drop_error = EPERM;
    LinuxPortAccess access(kernel, proc, dev, locks);
    EXPECT_FALSE(access.request_access(0x378, 2));
    EXPECT_EQ(access.refusal(), AccessRefusal::privileges_kept);
    EXPECT_EQ(kernel.calls.back(), "drop");
    EXPECT_THAT(refusal_line(access), HasSubstr("could not give up its privileges"));
}

// Without started_elevated, no drop is recorded even though ioperm succeeds.
TEST_F(PortAccessTest, AProgramStartedWithTheCallersOwnPrivilegesDropsNothing) {
    kernel.grant_error = 0;
    LinuxPortAccess access(kernel, proc, dev, locks);
    ASSERT_TRUE(access.request_access(0x378, 2));
    EXPECT_THAT(kernel.calls, ::testing::Not(::testing::Contains("drop")));
}

}  // namespace
}  // namespace voka
