/*
 * Collects the five operation files' command groups into one array and exposes it as a span, so
 * the whole vocabulary is reached through command_groups.
 */
#include "operations/vocabulary.h"

namespace voka {

// Each defined in its operation file.
extern const CommandGroup analog_inputs_commands;
extern const CommandGroup relay_outputs_commands;
extern const CommandGroup absent_functions_commands;
extern const CommandGroup identity_commands;
extern const CommandGroup fixed_convention_commands;

namespace {

const CommandGroup* const groups[] = {
    &analog_inputs_commands, &relay_outputs_commands, &absent_functions_commands,
    &identity_commands,      &fixed_convention_commands,
};

}  // namespace

const std::span<const CommandGroup* const> command_groups{groups};

}  // namespace voka
