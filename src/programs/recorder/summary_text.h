#pragma once

#include <string>

namespace voka {

// `value` with `decimals` decimals, "." as the point whatever the locale.
std::string fixed(double value, int decimals);

// The summary's line on missed slots at `rate` samples a second: the port too slow for the rate
// (a sample of `sample_seconds` takes at least the period), or the system waking the recorder
// late. One line of plain ASCII, without the program's name.
std::string why_slots_were_missed(double rate, unsigned long missed, double sample_seconds);

}  // namespace voka
