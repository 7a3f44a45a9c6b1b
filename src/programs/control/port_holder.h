#pragma once

#include <optional>
#include <string>

#include "kodrun_voka.h"

namespace voka {

// The program that holds the port's lock, as the system tells it.
struct PortHolder {
    std::string name;  // its program's file name
    long process = 0;
};

// Who holds the lock of `box`'s port now, where the system can say (Linux: /proc/locks), else
// nothing.
std::optional<PortHolder> port_holder(const voka_box* box);

}  // namespace voka
