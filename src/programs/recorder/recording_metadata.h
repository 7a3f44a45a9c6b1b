#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "kodrun_voka.h"
#include "recorder_options.h"

namespace voka {

// The lines that say what a recording is, before its column names (the recorder's --metadata):
// each starts with "#", which CSV readers can skip (numpy by default, pandas with comment='#'),
// as "# key: value". `time_zero`: the wall-clock moment of the sample at time 0 (the first, or
// the trigger's); `first_time`: the first sample's time (below 0 where samples before a trigger
// were kept); `software`: the program and its version.
std::string metadata_lines(const RecorderOptions& options, std::chrono::system_clock::time_point time_zero,
                           double first_time, std::string_view software);

// A wall-clock moment in UTC, ISO 8601 to the microsecond: 2026-12-13T16:01:07.123456Z.
std::string utc_text(std::chrono::system_clock::time_point moment);

}  // namespace voka
