/*
 * Builds each output line in a SampleLine with std::to_chars, which ignores the locale: the time
 * as whole microseconds split into seconds and six fraction digits, then each input as a count or
 * in volts, separated by a comma or a tab.
 */
#include "recorder/sample_format.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "kodrun_voka.h"

namespace voka {
namespace {

constexpr int time_decimals = 6;

void append_time(double seconds, SampleLine& line) {
    // Whole microseconds, printed as seconds with six decimals.
    const auto microseconds = static_cast<std::uint64_t>(std::llround(seconds * 1e6));
    line.commit(std::to_chars(line.end(), line.limit(), microseconds / 1'000'000).ptr);
    line.append('.');
    char digits[time_decimals];
    std::uint64_t fraction = microseconds % 1'000'000;
    // Filled from the right, so leading zeros stay: a fraction of 42 µs prints as .000042.
    for (int i = time_decimals - 1; i >= 0; --i) {
        digits[i] = static_cast<char>('0' + fraction % 10);
        fraction /= 10;
    }
    line.append(std::string_view(digits, time_decimals));
}

void append_input(unsigned count, bool volts, SampleLine& line) {
    if (!volts) {
        line.commit(std::to_chars(line.end(), line.limit(), count).ptr);
        return;
    }
    // Exact in binary, and the shortest text that reads back the same is its exact decimal, at
    // most ten decimals.
    const double value = voka_volts(count);
    // Fixed notation with no precision gives the shortest text that reads back to the same double,
    // such as 2.5, and never an exponent.
    line.commit(std::to_chars(line.end(), line.limit(), value, std::chars_format::fixed).ptr);
}

}  // namespace

std::string_view header_line(OutputFormat format, bool volts) {
    if (format == OutputFormat::tsv) return volts ? "time_s\tinput0_V\tinput1_V\n" : "time_s\tinput0\tinput1\n";
    return volts ? "time_s,input0_V,input1_V\n" : "time_s,input0,input1\n";
}

void format_sample(const voka_sample& sample, OutputFormat format, bool volts, SampleLine& line) {
    const char separator = format == OutputFormat::tsv ? '\t' : ',';
    append_time(sample.time, line);
    line.append(separator);
    append_input(sample.counts[0], volts, line);
    line.append(separator);
    append_input(sample.counts[1], volts, line);
    line.append('\n');
}

}  // namespace voka
