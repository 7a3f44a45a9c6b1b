/*
 * Adapts LinuxPortAccess to the SharedPort interface by turning its boolean results and refusal
 * reasons into VOKA_ codes, while the reason itself stays inside access_ for advise.
 * open_hardware_port builds one on the kernel's port system, opens it by device path or by base
 * address, and returns it to the caller even when opening failed.
 */
#include "library/hardware_shared_port.h"

#include "kodrun_voka.h"
#include "library/hardware_port_opening.h"
#include "port/linux/refusal_text.h"

namespace voka {

HardwareSharedPort::HardwareSharedPort(PortSystem& system, std::string_view proc_root) : access_(system, proc_root) {}

int HardwareSharedPort::open_address(std::uint16_t base) {
    // On refusal the reason is kept in access_, where advise later reads it.
    return access_.open_port(base, 2) ? VOKA_OK : VOKA_E_REFUSED;
}

int HardwareSharedPort::open_device(std::string_view path) {
    return access_.open_device_port(path) ? VOKA_OK : VOKA_E_REFUSED;
}

int HardwareSharedPort::take_turn(unsigned wait_milliseconds) {
    if (access_.take_turn(wait_milliseconds)) return VOKA_OK;
    // Busy lock, busy device and exclusive device all become VOKA_E_BUSY, so the caller can wait
    // and try again; any other refusal is VOKA_E_LOST once the port has gone, otherwise
    // VOKA_E_REFUSED.
    switch (access_.refusal()) {
        case AccessRefusal::lock_busy:
        case AccessRefusal::device_busy:
        case AccessRefusal::device_exclusive: return VOKA_E_BUSY;
        case AccessRefusal::interrupted: return VOKA_E_INTERRUPTED;
        default: return access_.lost() ? VOKA_E_LOST : VOKA_E_REFUSED;
    }
}

int HardwareSharedPort::end_turn() {
    access_.end_turn();
    return VOKA_OK;
}

int HardwareSharedPort::access_kind() const { return access_.direct() ? VOKA_ACCESS_DIRECT : VOKA_ACCESS_DEVICE; }

int HardwareSharedPort::check_thread() { return access_.usable_from_this_thread() ? VOKA_OK : VOKA_E_THREAD; }

void HardwareSharedPort::advise(AdviceText& advice) const {
    FixedText<512> line;
    // A lost port is described as a loss; otherwise advise describes the last refusal.
    if (access_.lost()) describe_loss(access_, {}, line);
    else describe_refusal(access_, {}, line);
    advice.append(line.view());
}

}  // namespace voka

namespace voka {

int open_hardware_port(const PortName& name, std::unique_ptr<SharedPort>& port) {
    auto hardware = std::make_unique<HardwareSharedPort>(kernel_port_system());
    const int error = name.kind == PortName::Kind::device ? hardware->open_device(name.path)
                                                           : hardware->open_address(name.base);
    // The port is handed back even when error is set, so that its advise can explain the failure.
    port = std::move(hardware);
    return error;
}

}  // namespace voka
