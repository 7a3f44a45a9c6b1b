#include "platform/linux/linux_port_access.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <linux/ppdev.h>
#include <unistd.h>

#include "support/hex_digits.h"
#include "support/seconds_text.h"

namespace voka {
namespace {

constexpr std::string_view device_prefix = "parport";

// A library's wait for the lock: attempts at short intervals, growing to a limit that keeps the
// port from idling long after its holder lets go.
constexpr std::int64_t first_lock_interval = 500'000;
constexpr std::int64_t longest_lock_interval = 10'000'000;
constexpr std::int64_t one_millisecond = 1'000'000;

// The ports the calling thread is known to have I/O permission for. A thread's own storage, so a
// new thread that happens to reuse a dead thread's id starts with none. Small: a library loaded
// by dlopen gets little room for thread-local data.
class PermittedPorts {
public:
    bool has(std::uint16_t base) const { return std::find(bases_.begin(), bases_.begin() + count_, base) != bases_.begin() + count_; }
    void add(std::uint16_t base) {
        if (has(base)) return;
        if (count_ == bases_.size()) count_ = 0;  // forgotten ones are probed again
        bases_[count_++] = base;
    }

private:
    std::array<std::uint16_t, 8> bases_{};
    std::size_t count_ = 0;
};

thread_local PermittedPorts permitted_here;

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

// The first number of a base-addr file ("888\t0\n": the base, then the ECP base).
bool read_base_address(const char* path, unsigned& base) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[64];
    const ssize_t size = ::read(fd, text, sizeof text);
    ::close(fd);
    if (size <= 0) return false;
    const auto [end, error] = std::from_chars(text, text + size, base);
    return error == std::errc{} && end != text;
}

// The base address of the parallel-port device `name` ("parport0"), from the kernel's
// /proc/sys/dev/parport/<name>/base-addr.
bool read_device_base(std::string_view proc_root, std::string_view name, unsigned& base) {
    FixedText<512> base_file;
    base_file.append(proc_root);
    base_file.append("/sys/dev/parport/");
    base_file.append(name);
    base_file.append("/base-addr");
    const char* const base_file_name = base_file.terminated_path();
    return base_file_name != nullptr && read_base_address(base_file_name, base);
}

// Whether the kernel says another device holds the port now: the first line of
// /proc/sys/dev/parport/<name>/devices/active names it, or says "none". Unreadable: not known.
bool port_held_by_another(std::string_view proc_root, std::string_view device_path) {
    const std::size_t slash = device_path.rfind('/');
    FixedText<512> active_file;
    active_file.append(proc_root);
    active_file.append("/sys/dev/parport/");
    active_file.append(slash == std::string_view::npos ? device_path : device_path.substr(slash + 1));
    active_file.append("/devices/active");
    const char* const name = active_file.terminated_path();
    if (name == nullptr) return false;
    const int fd = ::open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[64];
    const ssize_t size = ::read(fd, text, sizeof text);
    ::close(fd);
    return size > 0 && std::string_view(text, static_cast<std::size_t>(size)) != "none\n";
}

bool is_device_name(std::string_view name) {
    if (name.size() <= device_prefix.size() || name.substr(0, device_prefix.size()) != device_prefix) return false;
    for (const char c : name.substr(device_prefix.size())) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}


void append_error_text(int error, FixedText<512>& line) {
    // strerrordesc_np never translates, so no message catalogue is looked for.
    const char* const text = ::strerrordesc_np(error);
    line.append(text != nullptr ? std::string_view(text) : std::string_view("unknown error"));
}

}  // namespace

LinuxPortAccess::LinuxPortAccess(PortSystem& system, std::string_view proc_root, std::string_view device_root,
                                 std::string_view lock_root)
    : system_(system),
      proc_root_(proc_root),
      device_root_(device_root),
      lock_root_(lock_root),
      device_(system),
      lock_(system) {}

bool LinuxPortAccess::request_access(std::uint16_t base, std::uint16_t count) {
    const bool opened = open_port(base, count);
    // Whatever came of it, nothing more is done with the privileges the program was given: the
    // lock and the claim need only what the caller has and the descriptor already open.
    if (!serves_a_library_ && system_.elevated() && system_.drop_privileges() != 0) {
        mode_ = Mode::none;
        return refuse(AccessRefusal::privileges_kept);
    }
    if (!opened) return false;
    if (!take_turn()) {
        mode_ = Mode::none;
        return false;
    }
    return true;
}

bool LinuxPortAccess::open_port(std::uint16_t base, std::uint16_t count) {
    base_ = base;
    register_count_ = count;
    const int io_error = system_.grant_ports(base, count);
    if (io_error == 0) {
        mode_ = Mode::direct;
        direct_ = true;
        if (serves_a_library_) permitted_here.add(base);
        open_device_for_direct_access();
    } else {
        open_device_for_device_access(io_error);
    }
    return mode_ != Mode::none && name_lock();
}

bool LinuxPortAccess::open_device_port(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    unsigned base = 0;
    device_path_.append(path);
    if (!is_device_name(name) || !read_device_base(proc_root_, name, base) || base > 0xFFFF ||
        device_path_.terminated_path() == nullptr) {
        return refuse(AccessRefusal::no_such_device);
    }
    base_ = static_cast<std::uint16_t>(base);
    register_count_ = 2;
    const int error = system_.open_device(device_path_.terminated_path(), device_.receive());
    if (error != 0) {
        device_.reset();
        return refuse(error == EACCES || error == EPERM ? AccessRefusal::device_not_permitted
                                                        : AccessRefusal::no_such_device);
    }
    mode_ = Mode::device;
    uses_device_ = true;
    return name_lock();
}

bool LinuxPortAccess::name_lock() {
    lock_path_ = {};
    lock_path_.append(lock_root_);
    lock_path_.append("/kodrun_voka_");
    append_hex(lock_path_, base_, 4);  // "0378", whichever way the port was named
    lock_path_.append(".lock");
    if (lock_path_.terminated_path() != nullptr) return true;
    mode_ = Mode::none;
    return refuse(AccessRefusal::lock_unusable, ENAMETOOLONG);
}

// Paths that do not fit are not looked at: a device found is always named whole.
bool LinuxPortAccess::find_device(std::uint16_t base) {
    FixedText<256> directory_path;
    directory_path.append(proc_root_);
    directory_path.append("/sys/dev/parport");
    const char* const directory_name = directory_path.terminated_path();
    if (directory_name == nullptr) return false;
    DIR* const directory = ::opendir(directory_name);
    if (directory == nullptr) return false;
    bool found = false;
    while (const dirent* entry = ::readdir(directory)) {
        const std::string_view name = entry->d_name;
        unsigned device_base = 0;
        if (!is_device_name(name) || !read_device_base(proc_root_, name, device_base) || device_base != base) continue;
        device_path_.append(device_root_);
        device_path_.append('/');
        device_path_.append(name);
        found = device_path_.terminated_path() != nullptr;
        if (!found) device_path_ = {};
        break;
    }
    ::closedir(directory);
    return found;
}

// With direct access the device is only a way to keep the kernel's other users of the port
// out; where it is missing or this user may not open it, the run goes on without it.
void LinuxPortAccess::open_device_for_direct_access() {
    if (!find_device(base_)) return;
    if (system_.open_device(device_path_.terminated_path(), device_.receive()) != 0) {
        device_.reset();
        device_path_ = {};
        return;
    }
    uses_device_ = true;
}

void LinuxPortAccess::open_device_for_device_access(int io_error) {
    if (find_device(base_)) {
        const int error = system_.open_device(device_path_.terminated_path(), device_.receive());
        if (error == 0) {
            mode_ = Mode::device;
            uses_device_ = true;
            return;
        }
        device_.reset();
        if (error == EACCES || error == EPERM) {
            refuse(AccessRefusal::device_not_permitted);
            return;
        }
    }
    if (io_error == ENOSYS) refuse(AccessRefusal::no_permission_support);
    else if (system_.effective_root()) refuse(AccessRefusal::refused_to_root);
    else refuse(AccessRefusal::not_permitted);
}

// The lock first, then the device: runs of this driver queue on the lock, so a claim waits only
// for the kernel's other users of the port. The lock file is opened once and kept.
bool LinuxPortAccess::take_turn(unsigned wait_milliseconds) {
    if (mode_ == Mode::none || mode_ == Mode::lost) return false;
    refusal_ = AccessRefusal::none;
    wait_milliseconds_ = wait_milliseconds;
    if (!lock_.open()) {
        if (const int error = system_.open_lock(lock_path_.terminated_path(), lock_.receive()); error != 0) {
            lock_.reset();
            return refuse(AccessRefusal::lock_unusable, error);
        }
    }
    if (serves_a_library_) {
        const std::int64_t deadline = system_.now() + std::int64_t{wait_milliseconds} * one_millisecond;
        if (!lock_in_turn(deadline)) return false;
        locked_ = true;
        if (!uses_device_ || (reopen_device() && (!device_.open() || claim_device_within(deadline)))) return true;
        end_turn();
        return false;
    }

    bool timer_armed = false;
    int error = system_.lock(lock_.get(), false);
    if (error == EWOULDBLOCK) {
        system_.arm_wait_timer(wait_milliseconds);
        timer_armed = true;
        error = system_.lock(lock_.get(), true);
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
    if (claim_device(timer_armed)) return true;
    end_turn();
    return false;
}

// Without a signal: attempts repeated at growing intervals until the deadline. A signal of the
// caller's that ends a pause ends the wait, for the caller to decide.
bool LinuxPortAccess::lock_in_turn(std::int64_t deadline) {
    std::int64_t interval = first_lock_interval;
    HeldSignals signals(system_);
    for (;;) {
        const int error = system_.lock(lock_.get(), false);
        if (error == 0) return true;
        if (error != EWOULDBLOCK) return refuse(AccessRefusal::lock_unusable, error);
        const std::int64_t left = deadline - system_.now();
        if (left <= 0) return refuse(AccessRefusal::lock_busy);
        if (signals.pause(std::min(interval, left)) == EINTR) return refuse(AccessRefusal::interrupted, EINTR);
        interval = std::min(interval * 2, longest_lock_interval);
    }
}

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

bool LinuxPortAccess::usable_from_this_thread() {
    if (mode_ != Mode::direct || permitted_here.has(base_)) return true;
    // Root (or CAP_SYS_RAWIO) grants it again; a thread started after the grant inherited it.
    if (system_.grant_ports(base_, register_count_) != 0 && !system_.thread_may_drive(base_)) return false;
    permitted_here.add(base_);
    return true;
}

// PPCLAIM without exclusive use waits in the kernel, in turn with the other claimants (the
// printer driver among them), until the holder lets go or the timer interrupts it.
bool LinuxPortAccess::claim_device(bool timer_armed) {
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

bool LinuxPortAccess::refuse(AccessRefusal refusal, int error) {
    refusal_ = refusal;
    error_ = error;
    return false;
}

void LinuxPortAccess::check(int error, std::string_view request) {
    if (error == 0) return;
    mode_ = Mode::lost;
    error_ = error;
    lost_request_ = request;
}

std::uint8_t LinuxPortAccess::read(std::uint16_t port) {
    if (mode_ == Mode::direct) return system_.in(port);
    unsigned char value = 0xFF;
    if (mode_ == Mode::device) {
        // PPRSTATUS gives the raw status register, BUSY still inverted, as the protocol expects.
        if (port == base_) check(system_.device_control(device_.get(), PPRDATA, &value), "PPRDATA");
        else if (port == base_ + 1) check(system_.device_control(device_.get(), PPRSTATUS, &value), "PPRSTATUS");
    }
    return value;
}

void LinuxPortAccess::write(std::uint16_t port, std::uint8_t value) {
    if (mode_ == Mode::direct) {
        system_.out(port, value);
    } else if (mode_ == Mode::device && port == base_) {
        unsigned char data = value;
        check(system_.device_control(device_.get(), PPWDATA, &data), "PPWDATA");
    }
}

namespace {

// A program's line starts with its name; a library's caller gets the advice alone.
void begin_line(std::string_view program, FixedText<512>& line) {
    if (program.empty()) return;
    line.append(program);
    line.append(": ");
}

}  // namespace

void describe_refusal(const LinuxPortAccess& access, std::string_view program, FixedText<512>& line) {
    const std::string_view device = access.device_path();
    begin_line(program, line);
    line.append("no access to the parallel port at 0x");
    append_hex(line, access.base(), 3);  // "378", "3BC", as ports are usually written
    line.append(": ");
    switch (access.refusal()) {
        case AccessRefusal::none: break;
        case AccessRefusal::not_permitted:
            line.append("run as root, give the program cap_sys_rawio, or use the parallel-port device with group lp");
            break;
        case AccessRefusal::no_such_device:
            line.append(device);
            line.append(" is not a parallel-port device of this system (parport_pc and ppdev loaded?)");
            break;
        case AccessRefusal::device_not_permitted:
            line.append(device);
            line.append(" may not be opened by this user: add the user to group lp");
            break;
        case AccessRefusal::interrupted:
            line.append("a signal interrupted the wait for the port");
            break;
        case AccessRefusal::lock_busy:
            line.append("the port is busy: another run of this driver held it for more than ");
            append_seconds(line, access.wait_milliseconds());
            line.append(" seconds");
            break;
        case AccessRefusal::lock_unusable:
            line.append("the lock file ");
            line.append(access.lock_path());
            line.append(" cannot be used: ");
            append_error_text(access.error(), line);
            break;
        case AccessRefusal::device_busy:
            line.append(device);
            line.append(" is busy: another driver or program held the port for more than ");
            append_seconds(line, access.wait_milliseconds());
            line.append(" seconds");
            break;
        case AccessRefusal::device_exclusive:
            line.append(device);
            line.append(" is busy: another driver or program has the port for its exclusive use");
            break;
        case AccessRefusal::device_unclaimable:
            line.append(device);
            line.append(" could not be claimed: ");
            append_error_text(access.error(), line);
            break;
        case AccessRefusal::refused_to_root:
            line.append("port I/O is refused even to root; kernel lockdown may forbid it: use the parallel-port "
                        "device (parport_pc driver) with group lp");
            break;
        case AccessRefusal::no_permission_support:
            line.append("the kernel was built without I/O-port permission support: use the parallel-port device "
                        "(parport_pc driver) with group lp");
            break;
        case AccessRefusal::privileges_kept:
            line.append("the program could not give up its privileges after the port grant, so it does not run");
            break;
    }
    if (!program.empty()) line.append('\n');
}

void describe_loss(const LinuxPortAccess& access, std::string_view program, FixedText<512>& line) {
    begin_line(program, line);
    line.append("lost the parallel port at 0x");
    append_hex(line, access.base(), 3);  // "378", "3BC", as ports are usually written
    line.append(" during the run (");
    line.append(access.lost_request());
    line.append(" on ");
    line.append(access.device_path());
    line.append(": ");
    append_error_text(access.error(), line);
    line.append(")");
    // A program's run ends with that; a library's caller decides what comes next.
    if (!program.empty()) line.append(", so no answer is given\n");
}

}  // namespace voka
