#pragma once

#include <cstddef>
#include <string_view>

#include "kodrun_voka.h"
#include "recorder_options.h"

namespace voka {

// One line, made in place: the longest (a time of 20 digits, two inputs in their unit and in
// counts) takes some 130 bytes.
struct SampleLine {
    char bytes[192];
    std::size_t size = 0;
    std::string_view view() const { return {bytes, size}; }
};

// "time_s,input0,input1", or with --volts "time_s,input0_V,input1_V" (the unit in the name).
std::string_view header_line(OutputFormat format, bool volts);

// A sample's time in whole microseconds, as a line has it.
long long written_microseconds(double seconds);

// One sample: the time to the microsecond, then both inputs as counts or as volts (count x 5 /
// 1024, exact), "." as the point whatever the locale, ended by LF. No field ever needs quoting.
void format_sample(const voka_sample& sample, OutputFormat format, bool volts, SampleLine& line);

}  // namespace voka
