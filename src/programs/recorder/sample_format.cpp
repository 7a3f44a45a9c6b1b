#include "sample_format.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <iterator>

#include "kodrun_voka.h"

namespace voka {

long long written_microseconds(double seconds) { return std::llround(seconds * 1e6); }

namespace {

constexpr int time_decimals = 6;

struct HeaderLine {
    OutputFormat format;
    bool volts;
    std::string_view line;
};

// The column names of each format, the unit in the name. The one list: the build writes it into
// the Python package (cmake/python_package.cmake reads these lines), whose readers know a
// recording by it. One entry a line, as written here.
constexpr HeaderLine header_lines[] = {
    {OutputFormat::csv, false, "time_s,input0,input1\n"},
    {OutputFormat::csv, true, "time_s,input0_V,input1_V\n"},
    {OutputFormat::tsv, false, "time_s\tinput0\tinput1\n"},
    {OutputFormat::tsv, true, "time_s\tinput0_V\tinput1_V\n"},
};

// Appends to a line that has room for the longest sample (see SampleLine).
class LineWriter {
public:
    explicit LineWriter(SampleLine& line) : line_(line), at_(line.bytes + line.size) {}
    ~LineWriter() { line_.size = static_cast<std::size_t>(at_ - line_.bytes); }
    LineWriter(const LineWriter&) = delete;
    LineWriter& operator=(const LineWriter&) = delete;

    template <class... Format>
    void number(auto value, Format... format) {
        at_ = std::to_chars(at_, std::end(line_.bytes), value, format...).ptr;
    }
    void byte(char c) {
        if (at_ != std::end(line_.bytes)) *at_++ = c;
    }

private:
    SampleLine& line_;
    char* at_;
};

// Whole microseconds, printed as seconds with six decimals; a time before the first sample's
// (a pre-trigger one) with its minus sign.
void append_time(double seconds, LineWriter& line) {
    const long long signed_microseconds = written_microseconds(seconds);
    if (signed_microseconds < 0) line.byte('-');
    const std::uint64_t microseconds = signed_microseconds < 0 ? 0 - static_cast<std::uint64_t>(signed_microseconds)
                                                               : static_cast<std::uint64_t>(signed_microseconds);
    line.number(microseconds / 1'000'000);
    line.byte('.');
    char digits[time_decimals];
    std::uint64_t fraction = microseconds % 1'000'000;
    for (int i = time_decimals - 1; i >= 0; --i) {
        digits[i] = static_cast<char>('0' + fraction % 10);
        fraction /= 10;
    }
    for (const char digit : digits) line.byte(digit);
}

void append_input(unsigned count, bool volts, LineWriter& line) {
    if (!volts) {
        line.number(count);
        return;
    }
    // Exact in binary, and the shortest text that reads back the same is its exact decimal, at
    // most ten decimals.
    line.number(voka_volts(count), std::chars_format::fixed);
}

}  // namespace

std::string_view header_line(OutputFormat format, bool volts) {
    for (const HeaderLine& header : header_lines) {
        if (header.format == format && header.volts == volts) return header.line;
    }
    return header_lines[0].line;
}

void format_sample(const voka_sample& sample, OutputFormat format, bool volts, SampleLine& line) {
    const char separator = format == OutputFormat::tsv ? '\t' : ',';
    LineWriter writer(line);
    append_time(sample.time, writer);
    writer.byte(separator);
    append_input(sample.counts[0], volts, writer);
    writer.byte(separator);
    append_input(sample.counts[1], volts, writer);
    writer.byte('\n');
}

}  // namespace voka
