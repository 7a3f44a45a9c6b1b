// A one-shot program's way of starting: it takes the port once and holds it to the end of its run.
#include "port/linux/linux_port_access.h"

#include <cerrno>

#include <sys/ioctl.h>
#include <linux/ppdev.h>

namespace voka {

bool LinuxPortAccess::request_access(std::uint16_t base, std::uint16_t count) {
    const bool opened = open_port(base, count);
    // Whatever came of it, nothing more is done with the privileges the program was given: the
    // lock and the claim need only what the caller has and the descriptor already open.
    if (system_.elevated() && system_.drop_privileges() != 0) {
        mode_ = Mode::none;
        return refuse(AccessRefusal::privileges_kept);
    }
    if (!opened) return false;
    if (!take_turn_for_the_run()) {
        mode_ = Mode::none;
        return false;
    }
    return true;
}

// A program's turn, held to the end of its run: a wait for the lock, then for the device, under the
// process's own timer (the program owns its process), ended by its signal.
bool LinuxPortAccess::take_turn_for_the_run() {
    if (!begin_turn(port_wait_milliseconds)) return false;
    bool timer_armed = false;
    int error = system_.lock(lock_.get(), false);
    if (error == EWOULDBLOCK) {
        // Known as waiting while it waits, so that a holder that keeps the port for long lets it in.
        system_.mark_waiting(lock_.get(), true);
        system_.arm_wait_timer(port_wait_milliseconds);
        timer_armed = true;
        error = system_.lock(lock_.get(), true);
        system_.mark_waiting(lock_.get(), false);
    }
    if (error != 0) {
        if (timer_armed) system_.disarm_wait_timer();
        return error == EINTR ? refuse(AccessRefusal::lock_busy) : refuse(AccessRefusal::lock_unusable, error);
    }
    locked_ = true;
    if (!device_.open()) {
        if (timer_armed) system_.disarm_wait_timer();
        return true;
    }
    if (claim_device_under_timer(timer_armed)) return true;
    end_turn();
    return false;
}

// PPCLAIM without exclusive use waits in the kernel, in turn with the other claimants (the
// printer driver among them), until the holder lets go or the timer interrupts it.
bool LinuxPortAccess::claim_device_under_timer(bool timer_armed) {
    if (!timer_armed) system_.arm_wait_timer(port_wait_milliseconds);
    const int error = system_.device_control(device_.get(), PPCLAIM, nullptr);
    system_.disarm_wait_timer();
    switch (error) {
        case 0: claimed_ = true; return true;
        case EINTR: return refuse(AccessRefusal::device_busy);
        // The kernel refuses to register us beside a device that asked for exclusive use.
        case ENXIO: return refuse(AccessRefusal::device_exclusive);
        default: return refuse(AccessRefusal::device_unclaimable, error);
    }
}

}  // namespace voka
