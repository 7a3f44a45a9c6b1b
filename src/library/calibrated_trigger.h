#pragma once

#include <string>
#include <string_view>

#include "library/calibration.h"

namespace voka {

// A trigger whose level may be in a calibrated input's unit ("input0>40°C", "input0 above 40",
// "input0:below:12.5kPa"; `above` and `below` spell > and < without a shell's quotes), turned
// into the condition in counts that the schedule watches, as voka_schedule_set_trigger takes it.
// "above" is the quantity's rise: on an input whose mapping falls, the counts fall through the
// level. An input without a calibration (or no calibration at all) takes the levels of
// parse_trigger_condition, counts or volts. On failure `problem` says what is wrong.
bool counts_trigger_condition(const Calibration* calibration, std::string_view text, unsigned hysteresis,
                              std::string& counts_condition, std::string& problem);

}  // namespace voka
