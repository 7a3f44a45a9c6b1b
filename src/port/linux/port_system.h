#pragma once

#include <csignal>
#include <cstdint>

namespace voka {

// The kernel services the hardware port uses, behind one interface so that the choice of
// access can be tested without a port, a parport device or privileges.
class PortSystem {
public:
    // ioperm for `count` ports from `base`.
    virtual int grant_ports(std::uint16_t base, std::uint16_t count) = 0;
    virtual std::uint8_t in(std::uint16_t port) = 0;
    virtual void out(std::uint16_t port, std::uint8_t value) = 0;

    // Every call that can fail answers 0 or the errno.

    // A parallel-port device: opened read-write into `fd`, and its ioctls.
    virtual int open_device(const char* path, int& fd) = 0;
    virtual int device_control(int fd, unsigned long request, void* argument) = 0;
    // Closes a device's or a lock file's descriptor; closing a device lets go of its claim
    // without the request lock that a waiting PPCLAIM of another program keeps.
    virtual void close_descriptor(int fd) = 0;

    // The per-port lock file (see open_port_lock_file), opened into `fd`.
    virtual int open_lock(const char* path, int& fd) = 0;
    // flock LOCK_EX, waiting for it or not (EWOULDBLOCK: held by another; EINTR: the wait
    // timer went off).
    virtual int lock(int fd, bool wait) = 0;
    virtual void unlock(int fd) = 0;
    // A waiter's mark on the lock file (see waiting_mark.h), set while it waits for the lock; and
    // whether others are marked, asked by a holder that keeps the port for long.
    virtual int mark_waiting(int fd, bool waiting) = 0;
    virtual bool others_waiting(int fd) = 0;
    // Bounds the blocking waits (flock, PPCLAIM): after `milliseconds`, and every tenth of a
    // second after that until disarmed, a signal interrupts whatever call is waiting, which then
    // fails with EINTR. The repeats cover a timer that goes off just before a wait begins.
    virtual void arm_wait_timer(unsigned milliseconds) = 0;
    virtual void disarm_wait_timer() = 0;

    // A library's waits, which may take none of its caller's signals or timers:
    // the monotonic clock in nanoseconds, and a pause on it (0, or EINTR when a signal of the
    // caller's ended it).
    virtual std::int64_t now() = 0;
    virtual int pause(std::int64_t nanoseconds) = 0;
    // Between these, the calling thread's signals are held back while it is awake and let in
    // only during a pause, so that one arriving between two pauses still ends the next one
    // instead of slipping by unseen. The thread's mask is put back by release_signals.
    virtual void hold_signals() = 0;
    virtual void release_signals() = 0;
    // PPCLAIM bounded by a timer of the library's aimed at the calling thread alone (it sends
    // VOKA_CLAIM_SIGNAL): 0, ETIMEDOUT when the bound passed, EINTR when a signal of the
    // caller's ended the wait, or the request's own errno.
    virtual int claim_within(int fd, unsigned milliseconds) = 0;
    // Whether the calling thread may run in and out on the port at `base`: asked of a child made
    // from this thread, which inherits its I/O permission and either reads the port or faults.
    virtual bool thread_may_drive(std::uint16_t base) = 0;

    // Whether the program holds any privilege it could give up: started with more than its
    // caller (setuid, setgid or file capabilities), or handed capabilities by the caller (ambient
    // ones, or root's). And whether it runs as root now.
    virtual bool elevated() = 0;
    virtual bool effective_root() = 0;
    // Back to the caller's ids, no supplementary groups, no capabilities.
    virtual int drop_privileges() = 0;

protected:
    ~PortSystem() = default;
};

// The signal of the claim timer (VOKA_CLAIM_SIGNAL of the library's header).
inline int claim_signal() { return SIGRTMAX - 1; }

// The real kernel.
PortSystem& kernel_port_system();

}  // namespace voka
