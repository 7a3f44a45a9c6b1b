// The two registers, reached directly or through the device's requests.
#include "port/linux/linux_port_access.h"

#include <sys/ioctl.h>
#include <linux/ppdev.h>

namespace voka {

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

}  // namespace voka
