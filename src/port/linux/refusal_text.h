#pragma once

#include <string_view>

#include "port/linux/linux_port_access.h"
#include "support/fixed_text.h"

namespace voka {

// One line for standard error: why the port was refused and what to do about it. Composed here
// for both its readers: with a program's name, its line starts with it and ends; with none, it
// is the advice a library gives its caller.
void describe_refusal(const LinuxPortAccess& access, std::string_view program, FixedText<512>& line);

// One line for standard error: the port went away during the run, so no answer was given (for a
// library's caller, without its name or that end, as above).
void describe_loss(const LinuxPortAccess& access, std::string_view program, FixedText<512>& line);

}  // namespace voka
