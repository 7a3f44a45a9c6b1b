// A library's turn on the port: taken around each use, its waits bounded without the caller's
// signals or timers.
#include "port/linux/linux_port_access.h"

#include <algorithm>
#include <cerrno>

#include "port/linux/parport_devices.h"

namespace voka {
namespace {

// A library's wait for the lock: attempts at short intervals, growing to a limit that keeps the
// port from idling long after its holder lets go.
constexpr std::int64_t first_lock_interval = 500'000;
constexpr std::int64_t longest_lock_interval = 2'000'000;
constexpr std::int64_t one_millisecond = 1'000'000;

// The calling thread's signals held back while a wait is awake (see PortSystem::hold_signals),
// from the first pause to the end of the wait.
class HeldSignals {
public:
    explicit HeldSignals(PortSystem& system) : system_(system) {}
    HeldSignals(const HeldSignals&) = delete;
    HeldSignals& operator=(const HeldSignals&) = delete;
    ~HeldSignals() {
        if (held_) system_.release_signals();
    }
    int pause(std::int64_t nanoseconds) {
        if (!held_) system_.hold_signals();
        held_ = true;
        return system_.pause(nanoseconds);
    }

private:
    PortSystem& system_;
    bool held_ = false;
};

}  // namespace

// What every turn begins with, a program's or a library's: an open port, and the lock file, opened
// once and kept.
bool LinuxPortAccess::begin_turn(unsigned wait_milliseconds) {
    if (mode_ == Mode::none || mode_ == Mode::lost) return false;
    refusal_ = AccessRefusal::none;
    wait_milliseconds_ = wait_milliseconds;
    if (lock_.open()) return true;
    if (const int error = system_.open_lock(lock_path_.terminated_path(), lock_.receive()); error != 0) {
        lock_.reset();
        return refuse(AccessRefusal::lock_unusable, error);
    }
    return true;
}

// The lock first, then the device: runs of this driver queue on the lock, so a claim waits only
// for the kernel's other users of the port.
bool LinuxPortAccess::take_turn(unsigned wait_milliseconds) {
    if (!begin_turn(wait_milliseconds)) return false;
    const std::int64_t deadline = system_.now() + std::int64_t{wait_milliseconds} * one_millisecond;
    if (!lock_in_turn(deadline)) return false;
    locked_ = true;
    if (!uses_device_ || (reopen_device() && (!device_.open() || claim_device_within(deadline)))) return true;
    end_turn();
    return false;
}

// Without a signal: attempts repeated at growing intervals until the deadline. A signal of the
// caller's that ends a pause ends the wait, for the caller to decide.
bool LinuxPortAccess::lock_in_turn(std::int64_t deadline) {
    HeldSignals signals(system_);
    int error = system_.lock(lock_.get(), false);
    if (error != EWOULDBLOCK) return error == 0 || refuse(AccessRefusal::lock_unusable, error);
    // Known as waiting while it waits, so that a holder that keeps the port for long lets it in.
    system_.mark_waiting(lock_.get(), true);
    std::int64_t interval = first_lock_interval;
    for (;;) {
        const std::int64_t left = deadline - system_.now();
        if (left <= 0) {
            error = EWOULDBLOCK;
            break;
        }
        if (signals.pause(std::min(interval, left)) == EINTR) {
            error = EINTR;
            break;
        }
        interval = std::min(interval * 2, longest_lock_interval);
        error = system_.lock(lock_.get(), false);
        if (error != EWOULDBLOCK) break;
    }
    system_.mark_waiting(lock_.get(), false);
    if (error == 0) return true;
    if (error == EWOULDBLOCK) return refuse(AccessRefusal::lock_busy);
    if (error == EINTR) return refuse(AccessRefusal::interrupted, EINTR);
    return refuse(AccessRefusal::lock_unusable, error);
}

bool LinuxPortAccess::others_waiting() { return lock_.open() && system_.others_waiting(lock_.get()); }

// A turn ends by closing the device, so the next one opens it again. Through the device that must
// work; beside direct access the run goes on without it, as at the open.
bool LinuxPortAccess::reopen_device() {
    if (device_.open()) return true;
    const int error = system_.open_device(device_path_.terminated_path(), device_.receive());
    if (error == 0) return true;
    device_.reset();
    if (mode_ == Mode::direct) return true;
    return refuse(error == EACCES || error == EPERM ? AccessRefusal::device_not_permitted : AccessRefusal::no_such_device,
                  error);
}

// A claim that waits in the kernel keeps ppdev's one request lock, so every other program's
// device requests wait with it: while the kernel says another device holds the port, the wait is
// spent outside, and the claim comes when the port is free (it can still wait, if another
// claimant comes first, and then its timer bounds it).
bool LinuxPortAccess::claim_device_within(std::int64_t deadline) {
    {
        std::int64_t interval = first_lock_interval;
        HeldSignals signals(system_);
        while (port_held_by_another(proc_root_, device_path_.view())) {
            const std::int64_t left = deadline - system_.now();
            if (left <= 0) return refuse(AccessRefusal::device_busy);
            if (signals.pause(std::min(interval, left)) == EINTR) return refuse(AccessRefusal::interrupted, EINTR);
            interval = std::min(interval * 2, longest_lock_interval);
        }
    }
    const std::int64_t left = deadline - system_.now();
    // A free port is claimed at once even when the lock took the whole wait.
    const auto milliseconds = static_cast<unsigned>(std::max<std::int64_t>(1, (left + one_millisecond - 1) / one_millisecond));
    switch (const int error = system_.claim_within(device_.get(), milliseconds)) {
        case 0: claimed_ = true; return true;
        case ETIMEDOUT: return refuse(AccessRefusal::device_busy);
        case EINTR: return refuse(AccessRefusal::interrupted, EINTR);
        case ENXIO: return refuse(AccessRefusal::device_exclusive);
        default: return refuse(AccessRefusal::device_unclaimable, error);
    }
}

// Closing the device lets go of the claim without ppdev's request lock, which another program's
// waiting PPCLAIM keeps: a PPRELEASE would wait for that claim, which waits for this release.
void LinuxPortAccess::end_turn() {
    device_.reset();
    claimed_ = false;
    if (locked_) system_.unlock(lock_.get());
    locked_ = false;
}

}  // namespace voka
