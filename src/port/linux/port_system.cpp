#include "port/linux/port_system.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <poll.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <sys/auxv.h>
#include <sys/file.h>
#include <sys/io.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <linux/ppdev.h>

#include "port/linux/port_lock_file.h"
#include "port/linux/waiting_mark.h"
#include "port/monotonic_clock.h"

namespace voka {
namespace {

int clear_capabilities() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capset, &header, none) != 0) return errno;
    __user_cap_data_struct left[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, left) != 0) return errno;
    for (const auto& set : left) {
        if (set.effective != 0 || set.permitted != 0 || set.inheritable != 0) return EPERM;
    }
    return 0;
}

// Does nothing: its only work is to interrupt the waiting call, which then fails with EINTR.
void on_wait_timer(int) {}

constexpr suseconds_t repeat_microseconds = 100'000;

// The claim timer's signal ends the waiting PPCLAIM and nothing else. Installed once, the first
// time a device is claimed: the one disposition the library takes for itself.
void on_claim_timer(int) {}

void install_claim_handler() {
    static std::atomic<bool> installed{false};
    if (installed.load(std::memory_order_acquire)) return;
    struct sigaction action {};
    action.sa_handler = &on_claim_timer;  // no SA_RESTART: the claim must end
    ::sigaction(claim_signal(), &action, nullptr);
    installed.store(true, std::memory_order_release);
}

// The calling thread's own mask while its signals are held (see hold_signals).
thread_local sigset_t mask_before_hold;
thread_local bool signals_held = false;

timespec as_timespec(std::int64_t nanoseconds) {
    return {static_cast<time_t>(nanoseconds / 1'000'000'000), static_cast<long>(nanoseconds % 1'000'000'000)};
}

class KernelPortSystem final : public PortSystem {
public:
    int grant_ports(std::uint16_t base, std::uint16_t count) override {
        return ioperm(base, count, 1) == 0 ? 0 : errno;
    }
    std::uint8_t in(std::uint16_t port) override { return inb(port); }
    // glibc's outb takes the value first.
    void out(std::uint16_t port, std::uint8_t value) override { outb(value, port); }

    int open_device(const char* path, int& fd) override {
        fd = ::open(path, O_RDWR | O_CLOEXEC);
        return fd >= 0 ? 0 : errno;
    }
    int device_control(int fd, unsigned long request, void* argument) override {
        return ::ioctl(fd, request, argument) == 0 ? 0 : errno;
    }
    void close_descriptor(int fd) override { ::close(fd); }

    int open_lock(const char* path, int& fd) override {
        fd = open_port_lock_file(path);
        return fd >= 0 ? 0 : -fd;
    }
    int lock(int fd, bool wait) override { return ::flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB) == 0 ? 0 : errno; }
    void unlock(int fd) override { ::flock(fd, LOCK_UN); }
    int mark_waiting(int fd, bool waiting) override { return voka::mark_waiting(fd, waiting); }
    bool others_waiting(int fd) override { return voka::others_waiting(fd); }

    // Neither call can fail with these arguments.
    void arm_wait_timer(unsigned milliseconds) override {
        struct sigaction action {};
        action.sa_handler = &on_wait_timer;  // no SA_RESTART: the wait must end
        ::sigaction(SIGALRM, &action, nullptr);
        itimerval timer{};
        timer.it_value.tv_sec = milliseconds / 1000;
        timer.it_value.tv_usec = static_cast<suseconds_t>(milliseconds % 1000) * 1000;
        timer.it_interval.tv_usec = repeat_microseconds;
        ::setitimer(ITIMER_REAL, &timer, nullptr);
    }
    void disarm_wait_timer() override {
        const itimerval off{};
        ::setitimer(ITIMER_REAL, &off, nullptr);
    }

    // AT_SECURE is set by the kernel at exec when the program gained ids or capabilities; a
    // caller may also hand capabilities down (an ambient CAP_SYS_RAWIO from a service manager),
    // and root has them all. The ambient set lies within the permitted one, so one capget tells.
    bool elevated() override {
        if (getauxval(AT_SECURE) != 0) return true;
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct sets[_LINUX_CAPABILITY_U32S_3] = {};
        if (syscall(SYS_capget, &header, sets) != 0) return true;  // unknown: give up what there may be
        for (const auto& set : sets) {
            if (set.effective != 0 || set.permitted != 0) return true;
        }
        return false;
    }
    bool effective_root() override { return geteuid() == 0; }
    std::int64_t now() override { return monotonic_nanoseconds(); }
    int pause(std::int64_t nanoseconds) override {
        const timespec interval = as_timespec(nanoseconds);
        if (!signals_held) return ::clock_nanosleep(CLOCK_MONOTONIC, 0, &interval, nullptr);
        // The thread's own mask during the pause only: a signal held back meanwhile ends it at once.
        return ::ppoll(nullptr, 0, &interval, &mask_before_hold) < 0 ? errno : 0;
    }
    void hold_signals() override {
        sigset_t all{};
        sigfillset(&all);
        ::pthread_sigmask(SIG_BLOCK, &all, &mask_before_hold);
        signals_held = true;
    }
    void release_signals() override {
        signals_held = false;
        ::pthread_sigmask(SIG_SETMASK, &mask_before_hold, nullptr);
    }

    int claim_within(int fd, unsigned milliseconds) override {
        install_claim_handler();
        // This thread must take the signal while it waits, whatever its mask; the mask is put back.
        sigset_t only{};
        sigemptyset(&only);
        sigaddset(&only, claim_signal());
        sigset_t previous{};
        ::pthread_sigmask(SIG_UNBLOCK, &only, &previous);
        sigevent event{};
        event.sigev_notify = SIGEV_THREAD_ID;
        event.sigev_signo = claim_signal();
        event._sigev_un._tid = ::gettid();
        timer_t timer{};
        if (::timer_create(CLOCK_MONOTONIC, &event, &timer) != 0) {
            const int error = errno;
            ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
            return error;
        }
        const std::int64_t bound = static_cast<std::int64_t>(milliseconds > 0 ? milliseconds : 1) * 1'000'000;
        const std::int64_t deadline = monotonic_nanoseconds() + bound;
        // Then every tenth of a second: a signal that came just before the wait began cannot
        // leave it unbounded.
        itimerspec expiry{};
        expiry.it_value = as_timespec(bound);
        expiry.it_interval = as_timespec(std::int64_t{repeat_microseconds} * 1000);
        ::timer_settime(timer, 0, &expiry, nullptr);
        int error = ::ioctl(fd, PPCLAIM) == 0 ? 0 : errno;
        ::timer_delete(timer);
        ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        if (error == EINTR && monotonic_nanoseconds() >= deadline) error = ETIMEDOUT;
        return error;
    }

    bool thread_may_drive(std::uint16_t base) override {
        // A raw clone: none of the caller's fork handlers run, and with no exit signal the
        // caller's SIGCHLD handler hears nothing of the child.
        const long child = ::syscall(SYS_clone, 0L, nullptr, nullptr, nullptr, 0L);
        if (child == 0) {
            // Only system calls here: the child is a copy of one thread of a running program.
            struct sigaction fault {};
            fault.sa_handler = SIG_DFL;
            ::sigaction(SIGSEGV, &fault, nullptr);
            sigset_t segv{};
            sigemptyset(&segv);
            sigaddset(&segv, SIGSEGV);
            ::sigprocmask(SIG_UNBLOCK, &segv, nullptr);
            ::prctl(PR_SET_DUMPABLE, 0);  // no core file for the expected fault
            static_cast<void>(inb(static_cast<std::uint16_t>(base + 1)));  // the status register: a read changes nothing
            ::syscall(SYS_exit_group, 0);
        }
        if (child < 0) return false;
        int status = 0;
        while (::waitpid(static_cast<pid_t>(child), &status, __WALL) < 0) {
            if (errno != EINTR) return false;
        }
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    int drop_privileges() override {
        const uid_t caller_uid = getuid();
        const gid_t caller_gid = getgid();
        // Only a root effective id may (and must) clear the supplementary groups.
        if (geteuid() == 0 && setgroups(0, nullptr) != 0) return errno;
        if (setresgid(caller_gid, caller_gid, caller_gid) != 0) return errno;
        if (setresuid(caller_uid, caller_uid, caller_uid) != 0) return errno;
        uid_t real = 0, effective = 0, saved = 0;
        if (getresuid(&real, &effective, &saved) != 0) return errno;
        if (real != caller_uid || effective != caller_uid || saved != caller_uid) return EPERM;
        return clear_capabilities();
    }
};

}  // namespace

PortSystem& kernel_port_system() {
    static KernelPortSystem system;
    return system;
}

}  // namespace voka
