/*
 * Tests open_port_lock_file against the real kernel, each test in a fresh temporary folder. They
 * check the creation mode whatever the umask, that an existing file is left as it is, and that
 * links, FIFOs and directories are refused. They also check that a missing folder is reported. The
 * last test checks the flock and wait-timer behaviour of kernel_port_system.
 */
#include "port/linux/port_lock_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "port/linux/port_system.h"
#include "testing/temporary_folder.h"

namespace voka {
namespace {

// The real kernel, in a folder of our own.
class PortLockFileTest : public ::testing::Test {
protected:
    testing::TemporaryFolder scratch{"voka-lock"};
    std::string folder = scratch.path();
    std::string path = scratch.file("kodrun_voka_0378.lock");
};

TEST_F(PortLockFileTest, AMissingLockIsCreatedReadableByAllWhateverTheUmask) {
    // Umask 077 would strip the group and others read bits from a plain create, so only the later
    // fchmod can give 0644; the umask is restored at once.
    const mode_t saved = ::umask(077);
    const int fd = open_port_lock_file(path.c_str());
    ::umask(saved);
    ASSERT_GE(fd, 0) << -fd;
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0644u);
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_ACCMODE, O_RDONLY) << "a read-only descriptor is all flock needs";
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
    ::close(fd);
}

TEST_F(PortLockFileTest, AnExistingLockIsOpenedAsItIs) {
    // "left by someone" is 15 bytes, the size checked below.
    std::ofstream(path) << "left by someone";
    ::chmod(path.c_str(), 0600);
    const int fd = open_port_lock_file(path.c_str());
    ASSERT_GE(fd, 0) << -fd;
    ::close(fd);
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u) << "not ours to change";
    EXPECT_EQ(status.st_size, 15) << "never truncated";
}

TEST_F(PortLockFileTest, ALinkIsNeverFollowedNorItsTargetCreated) {
    const std::string target = folder + "/victim";
    // The link's target does not exist, so following it with a create would make it appear.
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
    EXPECT_EQ(open_port_lock_file(path.c_str()), -ELOOP);
    EXPECT_FALSE(std::filesystem::exists(target));
}

TEST_F(PortLockFileTest, SomethingOtherThanARegularFileIsRefusedWithoutBlocking) {
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
    // O_NONBLOCK lets the FIFO open return at once, and fstat then rejects it.
    EXPECT_EQ(open_port_lock_file(path.c_str()), -EINVAL) << "a FIFO with no writer would block a plain open";
    std::filesystem::remove(path);
    std::filesystem::create_directory(path);
    EXPECT_LT(open_port_lock_file(path.c_str()), 0);
}

TEST_F(PortLockFileTest, AMissingFolderIsReported) {
    // The exclusive create fails with ENOENT too rather than EEXIST, so there is no retry.
    EXPECT_EQ(open_port_lock_file((folder + "/no/such.lock").c_str()), -ENOENT);
}

// What the fake kernel of the port-access tests assumes of flock and the wait timer.
TEST_F(PortLockFileTest, TheKernelsFlockReportsAHeldLockAndTheWaitTimerEndsAWaitForIt) {
    PortSystem& kernel = kernel_port_system();
    int holder = -1;
    int waiter = -1;
    ASSERT_EQ(kernel.open_lock(path.c_str(), holder), 0);
    // Two opens give two open file descriptions, which flock treats as separate holders.
    ASSERT_EQ(kernel.open_lock(path.c_str(), waiter), 0);
    ASSERT_EQ(kernel.lock(holder, false), 0);
    EXPECT_EQ(kernel.lock(waiter, false), EWOULDBLOCK) << "one lock per open file, even in one process";
    // Without SA_RESTART, the SIGALRM after 50 ms breaks the blocking flock with EINTR.
    kernel.arm_wait_timer(50);
    EXPECT_EQ(kernel.lock(waiter, true), EINTR);
    kernel.disarm_wait_timer();
    ::close(holder);
    EXPECT_EQ(kernel.lock(waiter, true), 0) << "free once the holder's descriptor is closed";
    ::close(waiter);
}

}  // namespace
}  // namespace voka
