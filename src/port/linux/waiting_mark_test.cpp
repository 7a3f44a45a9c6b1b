// The marks of those waiting for a port, on the real kernel: seen by the holder beside the flock
// it holds, gone when taken away or when the waiter's descriptor closes.
#include "port/linux/waiting_mark.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "port/linux/port_lock_file.h"
#include "testing/temporary_folder.h"

namespace voka {
namespace {

TEST(WaitingMarkTest, TheHolderSeesEveryWaiterUntilItsMarkGoes) {
    testing::TemporaryFolder scratch{"voka-mark"};
    const std::string path = scratch.file("kodrun_voka_0378.lock");
    const int holder = open_port_lock_file(path.c_str());
    const int first = open_port_lock_file(path.c_str());
    const int second = open_port_lock_file(path.c_str());
    ASSERT_GE(holder, 0);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    EXPECT_FALSE(others_waiting(holder));

    ASSERT_EQ(mark_waiting(first, true), 0) << "a read-only descriptor may mark";
    ASSERT_EQ(mark_waiting(second, true), 0) << "waiters do not exclude each other";
    EXPECT_NE(::flock(first, LOCK_EX | LOCK_NB), 0) << "the mark is no part of the port's lock";
    EXPECT_TRUE(others_waiting(holder));

    ASSERT_EQ(mark_waiting(first, false), 0);
    EXPECT_TRUE(others_waiting(holder)) << "the second still waits";
    ::close(second);
    EXPECT_FALSE(others_waiting(holder)) << "a waiter that ends leaves no mark";
    ::close(first);
    ::close(holder);
}

}  // namespace
}  // namespace voka
