#pragma once

#include <cstdint>
#include <string_view>

#include "port/windows/port_turn_mutex.h"
#include "support/fixed_text.h"

namespace voka {

// Why the port cannot be had on Windows, composed here for both its readers: with a program's
// name, a line for its standard error that starts with the name and ends; with none, the advice
// a library gives its caller. `beside` names what the helper DLL goes beside ("the program",
// "kodrun_voka.dll").
using RefusalLine = FixedText<512>;

void describe_missing_helper(std::string_view program, std::uint16_t base, std::string_view beside, RefusalLine& line);
void describe_closed_helper_driver(std::string_view program, std::uint16_t base, RefusalLine& line);
void describe_busy_port(std::string_view program, std::uint16_t base, unsigned wait_milliseconds, RefusalLine& line);
void describe_unusable_mutex(std::string_view program, std::uint16_t base, const MutexName& name, RefusalLine& line);

}  // namespace voka
