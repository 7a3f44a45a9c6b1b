#pragma once

#include <cstdint>
#include <string_view>

#include "support/fixed_text.h"
#include "support/port_wait.h"
#include "interface/port_access.h"
#include "port/linux/owned_descriptor.h"
#include "port/linux/port_system.h"

namespace voka {

// A run waits port_wait_milliseconds for its turn on the port (for the lock, then for the
// device), in all.

// Why the port could not be had, each with its own advice.
enum class AccessRefusal : std::uint8_t {
    none,
    not_permitted,          // no I/O permission and no parallel-port device for this address
    device_not_permitted,   // the device exists but this user may not open it
    no_such_device,         // a device named by its path that is not a parallel port's
    lock_busy,              // another run of this driver held the port past the wait
    lock_unusable,          // the per-port lock file could not be opened or locked
    device_busy,            // another driver or program held the device past the wait
    device_exclusive,       // another driver or program registered the port for exclusive use
    device_unclaimable,     // the device could not be claimed for another reason
    refused_to_root,        // root without I/O permission: kernel lockdown
    interrupted,            // a signal of the caller's ended the wait for the port (a library's caller)
    no_permission_support,  // the kernel has no I/O-port permission at all
    privileges_kept,        // the grant worked but the privileges could not be given up
};

// The port on Linux, reached the first way that works: direct I/O on exactly the two registers
// (root or CAP_SYS_RAWIO), else the kernel's parallel-port device for the same address (a plain
// user in group lp). A program started with more privilege than its caller gives it all up
// right after the grant, which survives that.
//
// A run holds the port for its whole duration: a lock file per port keeps runs of this driver
// apart whichever path each takes, and the device, claimed without exclusive use, keeps the
// kernel's other users of the port out (a run with direct access claims it too, where it can
// open it). Both waits together are bounded by port_wait_milliseconds.
//
// Two ways of starting. A one-shot program takes the port once and holds it to the end
// (request_access): it gives up any privilege it was started with right after the grant, and its
// waits are bounded by the process's own timer, which it owns. A library's caller opens the port
// once (open_port, open_device_port) and takes a turn around each use (take_turn, end_turn): its
// ids and capabilities are never changed, its waits use none of the caller's signals or timers,
// and a turn ends by closing the device.
//
// The jobs are in files of their own: opening (linux_port_access.cpp), the program's start
// (program_start.cpp), the turn (port_turn.cpp), the registers (register_access.cpp), the device
// search (parport_devices.cpp) and the lines that say what went wrong (refusal_text.cpp).
class LinuxPortAccess final : public PortAccess {
public:
    explicit LinuxPortAccess(PortSystem& system, std::string_view proc_root = "/proc",
                             std::string_view device_root = "/dev", std::string_view lock_root = "/run/lock");

    // The programs' way: open the port, give up privileges, take a turn held to the end.
    bool request_access(std::uint16_t base, std::uint16_t count) override;

    // The library's way. The port at `base` by the first way that works, without a turn yet.
    bool open_port(std::uint16_t base, std::uint16_t count);
    // The port of a parallel-port device named by its path (only through the device).
    bool open_device_port(std::string_view device_path);
    // The lock, then the claim of the device where one is used; both waits together bounded by
    // `wait_milliseconds`.
    bool take_turn(unsigned wait_milliseconds = port_wait_milliseconds);
    // Lets go of the claim and the lock.
    void end_turn();
    // Whether another run or box waits for this port's lock (it marks itself while it waits).
    bool others_waiting();
    // Direct access is granted per thread, to the opening thread and those it starts later:
    // whether this thread may drive the port. A thread is marked once it is known to have the
    // permission (granted here, or found by a probe); another asks the kernel again.
    bool usable_from_this_thread();
    std::uint16_t base() const { return base_; }
    // Whether the port was reached by in and out on its registers (else through the device).
    bool direct() const { return direct_; }
    // The bound of the last turn's wait.
    unsigned wait_milliseconds() const { return wait_milliseconds_; }

    std::uint8_t read(std::uint16_t port) override;
    void write(std::uint16_t port, std::uint8_t value) override;
    bool lost() const override { return mode_ == Mode::lost; }

    AccessRefusal refusal() const { return refusal_; }
    // The errno behind a refusal or the loss, where there is one.
    int error() const { return error_; }
    // The device that was used or refused, when there was one.
    std::string_view device_path() const { return device_path_.view(); }
    std::string_view lock_path() const { return lock_path_.view(); }
    // The device request that failed when the port was lost: "PPRDATA", "PPWDATA", "PPRSTATUS".
    std::string_view lost_request() const { return lost_request_; }

private:
    enum class Mode : std::uint8_t { none, direct, device, lost };

    bool begin_turn(unsigned wait_milliseconds);
    bool take_turn_for_the_run();
    void open_device_for_direct_access();
    void open_device_for_device_access(int io_error);
    bool reopen_device();
    bool name_lock();
    bool lock_in_turn(std::int64_t deadline);
    bool claim_device_under_timer(bool timer_armed);
    bool claim_device_within(std::int64_t deadline);
    bool refuse(AccessRefusal refusal, int error = 0);
    void check(int error, std::string_view request);

    PortSystem& system_;
    std::string_view proc_root_;
    std::string_view device_root_;
    std::string_view lock_root_;
    Mode mode_ = Mode::none;
    AccessRefusal refusal_ = AccessRefusal::none;
    int error_ = 0;
    std::uint16_t base_ = 0;
    std::uint16_t register_count_ = 0;
    unsigned wait_milliseconds_ = port_wait_milliseconds;
    bool direct_ = false;
    bool uses_device_ = false;  // a device is opened and claimed for each turn
    OwnedDescriptor device_;
    OwnedDescriptor lock_;
    bool locked_ = false;
    bool claimed_ = false;
    FixedText<256> device_path_;
    FixedText<256> lock_path_;
    std::string_view lost_request_;
};

}  // namespace voka
