#pragma once

#include <memory>

#include "library/port_name.h"
#include "library/shared_port.h"

namespace voka {

// The PC's port named by `name` (an address, or a device where the system has them), opened but
// without a turn yet, in the way this system reaches ports. VOKA_OK, or a VOKA_E_ code; `port`
// is set either way when it was made, so that a failure can be advised on.
int open_hardware_port(const PortName& name, std::unique_ptr<SharedPort>& port);

}  // namespace voka
