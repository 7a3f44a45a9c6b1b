#pragma once

#include <string>

namespace voka {

// `value` with `decimals` decimals, "." as the point whatever the locale.
std::string fixed(double value, int decimals);

// The summary's line on missed slots at `rate` samples a second: the port too slow for the rate
// (a sample of `sample_seconds` takes at least the period), or the system waking the recorder
// late. One line of plain ASCII, without the program's name.
std::string why_slots_were_missed(double rate, unsigned long missed, double sample_seconds);

// Back to back, where there are no slots to miss: the largest gap between two samples, from the
// sample at `from` seconds: "largest gap 12034 us after 1.234567 s". Microseconds, as the
// samples' times have them.
std::string largest_gap_text(double gap, double from);

}  // namespace voka
