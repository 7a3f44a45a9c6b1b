#include "programs/one_shot/hardware_port.h"

#include "port/linux/linux_port_access.h"
#include "port/linux/refusal_text.h"
#include "programs/one_shot/program.h"

namespace voka {
namespace {

LinuxPortAccess& kernel_port() {
    static LinuxPortAccess access(kernel_port_system());
    return access;
}

bool loss_told = false;

// The report on standard output stays as the driver defines it; what happened goes aside, once.
void tell_if_lost() {
    if (loss_told || !kernel_port().lost()) return;
    loss_told = true;
    FixedText<512> line;
    describe_loss(kernel_port(), program_name(), line);
    write_standard_error(line.view());
}

}  // namespace

// Asked once, at the very start of the program; the run's own start-up gets the same answer.
bool HardwarePort::request_access(std::uint16_t base, std::uint16_t count) {
    static const bool granted = [&] {
        if (kernel_port().request_access(base, count)) return true;
        FixedText<512> line;
        describe_refusal(kernel_port(), program_name(), line);
        write_standard_error(line.view());
        return false;
    }();
    return granted;
}

std::uint8_t HardwarePort::read(std::uint16_t port) {
    const std::uint8_t value = kernel_port().read(port);
    tell_if_lost();
    return value;
}

void HardwarePort::write(std::uint16_t port, std::uint8_t value) {
    kernel_port().write(port, value);
    tell_if_lost();
}

bool HardwarePort::lost() const { return kernel_port().lost(); }

}  // namespace voka
