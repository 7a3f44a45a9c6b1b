#pragma once

#include <span>

#include "operations/command_row.h"

namespace voka {

// Every group of rows, that is the whole vocabulary.
extern const std::span<const CommandGroup* const> command_groups;

}  // namespace voka
