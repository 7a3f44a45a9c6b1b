#pragma once

#include <string_view>

#include "kodrun_voka.h"
#include "recorder/recorder_options.h"
#include "support/fixed_text.h"

namespace voka {

using SampleLine = FixedText<96>;

// "time_s,input0,input1", or with --volts "time_s,input0_V,input1_V" (the unit in the name).
std::string_view header_line(OutputFormat format, bool volts);

// One sample: the time to the microsecond, then both inputs as counts or as volts (count x 5 /
// 1024, exact), "." as the point whatever the locale, ended by LF. No field ever needs quoting.
void format_sample(const voka_sample& sample, OutputFormat format, bool volts, SampleLine& line);

}  // namespace voka
