/*
 * Implements the analog-input keywords. ea reads a converter channel or performs a port action,
 * ead scales its count to volts, and nea and nead name the four indexes. Any other index touches
 * no port and answers the absent markers.
 */
#include "operations/analog_inputs.h"

#include <array>

#include "interface/volts.h"
#include "operations/command_row.h"
#include "operations/absent_code.h"

namespace voka {
namespace {

constexpr std::array<std::string_view, 4> analog_input_names = {
    "E. analogique 0",
    "E. analogique 1",
    "RAZ pour impression",
    "R\xE9" "initialisation",
};

bool has_name(std::int32_t index) {
    // Negative indexes are refused before the cast, which would otherwise turn them into huge
    // sizes.
    return index >= 0 && static_cast<std::size_t>(index) < analog_input_names.size();
}

constexpr CommandRow analog_input_rows[] = {
    command_row<ea>("ea"),
    command_row<nea>("nea"),
    command_row<ead>("ead"),
    command_row<nead>("nead"),
};

}  // namespace

std::int32_t ea(Box& box, std::int32_t index) {
    switch (index) {
        // Each channel index makes a full read of both channels and keeps one of them.
        case 0: return box.read_channels().channel0;
        case 1: return box.read_channels().channel1;
        case 2: box.reset_for_printing(); return absent_code;
        // Access was granted at start-up, so re-initialisation cannot be refused here.
        case 3: static_cast<void>(box.interface_init()); return absent_code;
        default: return absent_code;
    }
}

std::string_view nea(std::int32_t index) {
    return has_name(index) ? analog_input_names[static_cast<std::size_t>(index)] : std::string_view{};
}

double ead(Box& box, std::int32_t index) {
    // For indexes 2 and 3 the action still runs, and absent_code is scaled like a count. Per the
    // test, -777 gives -3.7939453125.
    if (!has_name(index)) return absent_real;
    return counts_to_volts(ea(box, index));
}

std::string_view nead(std::int32_t index) { return nea(index); }

extern constinit const CommandGroup analog_inputs_commands{analog_input_rows};

}  // namespace voka
