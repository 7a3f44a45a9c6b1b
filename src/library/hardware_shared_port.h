#pragma once

#include <cstdint>
#include <string_view>

#include "library/shared_port.h"
#include "port/linux/linux_port_access.h"

namespace voka {

// The PC's port through the kernel (direct I/O or the parallel-port device), taken in turns.
class HardwareSharedPort final : public SharedPort {
public:
    // `proc_root`: where the kernel's parport entries are (tests give a folder of their own).
    explicit HardwareSharedPort(PortSystem& system, std::string_view proc_root = "/proc");

    // VOKA_OK, or VOKA_E_REFUSED with the advice kept.
    int open_address(std::uint16_t base);
    int open_device(std::string_view path);
    std::uint16_t base() const { return access_.base(); }

    // Opened before the box starts up: nothing more to ask.
    bool request_access(std::uint16_t, std::uint16_t) override { return true; }
    std::uint8_t read(std::uint16_t port) override { return access_.read(port); }
    void write(std::uint16_t port, std::uint8_t value) override { access_.write(port, value); }
    bool lost() const override { return access_.lost(); }

    int take_turn(unsigned wait_milliseconds) override;
    int end_turn() override;
    Waiters waiters() override { return access_.others_waiting() ? Waiters::some : Waiters::none; }
    int check_thread() override;
    void advise(AdviceText& advice) const override;
    int access_kind() const override;
    std::uint16_t port_base() const override { return access_.base(); }
    std::string_view port_path() const override { return access_.device_path(); }

private:
    LinuxPortAccess access_;
};

}  // namespace voka
