#pragma once

#include <string_view>

#include "operations/command_row.h"

namespace voka {

// The row whose keyword equals `keyword` exactly, letter case included; null when none does.
const CommandRow* find_command(std::string_view keyword);

}  // namespace voka
