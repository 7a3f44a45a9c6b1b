#include "library/hardware_shared_port.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "kodrun_voka.h"
#include "testing/fake_port_system.h"

namespace voka {
namespace {

using ::testing::ElementsAre;
using testing::FakePortSystem;

// The library's port on the kernel's real lock folder is never touched: no device exists for
// the fake, and the lock calls go to the fake too.
class HardwareSharedPortTest : public ::testing::Test {
protected:
    FakePortSystem kernel;
};

TEST_F(HardwareSharedPortTest, EachTurnTakesTheLockAndLetsItGoAndNoPrivilegeIsDropped) {
    kernel.grant_error = 0;
    kernel.started_elevated = true;
    HardwareSharedPort port(kernel);
    ASSERT_EQ(port.open_address(0xD010), VOKA_OK);
    ASSERT_EQ(port.take_turn(), VOKA_OK);
    port.write(0xD010, 0xB0);
    ASSERT_EQ(port.end_turn(), VOKA_OK);
    ASSERT_EQ(port.take_turn(), VOKA_OK);
    ASSERT_EQ(port.end_turn(), VOKA_OK);
    EXPECT_THAT(kernel.calls, ElementsAre("ioperm 53264 2", "open lock /run/lock/kodrun_voka_D010.lock", "flock 9 try",
                                          "out 53264 176", "unlock 9", "flock 9 try", "unlock 9"))
        << "the lock file is opened once; no drop of the caller's privileges";
}

TEST_F(HardwareSharedPortTest, ABusyPortIsReportedAsBusyWithTheProgramsAdviceWithoutTheirName) {
    kernel.grant_error = 0;
    kernel.lock_results = {EWOULDBLOCK, EINTR};
    HardwareSharedPort port(kernel);
    ASSERT_EQ(port.open_address(0x378), VOKA_OK);
    EXPECT_EQ(port.take_turn(), VOKA_E_BUSY);
    AdviceText advice;
    port.advise(advice);
    EXPECT_EQ(advice.view(),
              "no access to the parallel port at 0x378: the port is busy: another run of this driver held it for "
              "more than 5 seconds");
}

TEST_F(HardwareSharedPortTest, ARefusedOpenGivesTheAdvice) {
    HardwareSharedPort port(kernel);
    EXPECT_EQ(port.open_address(0x378), VOKA_E_REFUSED);
    AdviceText advice;
    port.advise(advice);
    EXPECT_THAT(std::string(advice.view()), ::testing::StartsWith("no access to the parallel port at 0x378: run as root"));
}

// Direct I/O permission is the opening thread's (and its later children's): another thread is
// granted it anew, or refused with a code, never left to fault on an in or out instruction.
TEST_F(HardwareSharedPortTest, AnotherThreadAsksForDirectAccessAgainAndIsRefusedWithACode) {
    kernel.grant_error = 0;
    HardwareSharedPort port(kernel);
    ASSERT_EQ(port.open_address(0x378), VOKA_OK);
    EXPECT_EQ(port.check_thread(), VOKA_OK);
    kernel.thread = 200;
    EXPECT_EQ(port.check_thread(), VOKA_OK) << "a thread that may have the permission gets it";
    kernel.grant_error = EPERM;
    EXPECT_EQ(port.check_thread(), VOKA_E_THREAD);
    EXPECT_EQ(std::count(kernel.calls.begin(), kernel.calls.end(), "ioperm 888 2"), 3);
    kernel.thread = 100;
    EXPECT_EQ(port.check_thread(), VOKA_OK) << "the opening thread keeps its permission";
}

}  // namespace
}  // namespace voka
