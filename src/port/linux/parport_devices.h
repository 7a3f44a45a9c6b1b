#pragma once

#include <cstdint>
#include <string_view>

#include "support/fixed_text.h"

namespace voka {

// The kernel's parallel-port devices, as /proc/sys/dev/parport describes them.

// "parport0", "parport1", …: the name of a parallel-port device.
bool is_device_name(std::string_view name);

// The base address of the device `name` ("parport0"), from <proc_root>/sys/dev/parport/<name>/base-addr.
bool read_device_base(std::string_view proc_root, std::string_view name, unsigned& base);

// The device for the port at `base`, as <device_root>/parportN in `path`. Paths that do not fit
// are not looked at: a device found is always named whole.
bool find_device(std::string_view proc_root, std::string_view device_root, std::uint16_t base, FixedText<256>& path);

// Whether the kernel says another device holds the port now: the first line of
// <proc_root>/sys/dev/parport/<name>/devices/active names it, or says "none". Unreadable: not known.
bool port_held_by_another(std::string_view proc_root, std::string_view device_path);

}  // namespace voka
