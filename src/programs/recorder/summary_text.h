#pragma once

#include <string>

namespace voka {

// `value` with `decimals` decimals, "." as the point whatever the locale.
std::string fixed(double value, int decimals);

// The summary's line on missed slots at `rate` samples a second: the port too slow for the rate
// (a sample of `sample_seconds` takes at least the period), or the system waking the recorder
// late. One line of plain ASCII, without the program's name.
std::string why_slots_were_missed(double rate, unsigned long missed, double sample_seconds);

// Back to back, where there are no slots to miss: the largest gap between two samples, `gap`
// microseconds from the sample at `from` microseconds: "largest gap 12034 us after 1.234567 s".
// Whole microseconds, as the samples' times are written.
std::string largest_gap_text(long long gap, long long from);

}  // namespace voka
