#include "port/linux/linux_port_access.h"

#include <algorithm>
#include <array>
#include <cerrno>

#include "port/linux/parport_devices.h"
#include "support/hex_digits.h"

namespace voka {
namespace {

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

}  // namespace

LinuxPortAccess::LinuxPortAccess(PortSystem& system, std::string_view proc_root, std::string_view device_root,
                                 std::string_view lock_root)
    : system_(system),
      proc_root_(proc_root),
      device_root_(device_root),
      lock_root_(lock_root),
      device_(system),
      lock_(system) {}

bool LinuxPortAccess::open_port(std::uint16_t base, std::uint16_t count) {
    base_ = base;
    register_count_ = count;
    const int io_error = system_.grant_ports(base, count);
    if (io_error == 0) {
        mode_ = Mode::direct;
        direct_ = true;
        permitted_here.add(base);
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

// With direct access the device is only a way to keep the kernel's other users of the port
// out; where it is missing or this user may not open it, the run goes on without it.
void LinuxPortAccess::open_device_for_direct_access() {
    if (!find_device(proc_root_, device_root_, base_, device_path_)) return;
    if (system_.open_device(device_path_.terminated_path(), device_.receive()) != 0) {
        device_.reset();
        device_path_ = {};
        return;
    }
    uses_device_ = true;
}

void LinuxPortAccess::open_device_for_device_access(int io_error) {
    if (find_device(proc_root_, device_root_, base_, device_path_)) {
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

bool LinuxPortAccess::usable_from_this_thread() {
    if (mode_ != Mode::direct || permitted_here.has(base_)) return true;
    // Root (or CAP_SYS_RAWIO) grants it again; a thread started after the grant inherited it.
    if (system_.grant_ports(base_, register_count_) != 0 && !system_.thread_may_drive(base_)) return false;
    permitted_here.add(base_);
    return true;
}

bool LinuxPortAccess::refuse(AccessRefusal refusal, int error) {
    refusal_ = refusal;
    error_ = error;
    return false;
}

}  // namespace voka
