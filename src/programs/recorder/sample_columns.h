#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "kodrun_voka.h"
#include "recorder_options.h"
#include "sample_format.h"

namespace voka {

// The columns of a recording with a calibration: each calibrated input in its unit, the unit in
// the column's name ("input0_°C"), with its counts beside it where asked ("input0_°C,input0");
// an input without one as without a calibration, in counts or in volts. The readings beyond an
// input's valid range are written as they are, and counted.
class SampleColumns {
public:
    SampleColumns(const voka_calibration* calibration, bool volts, bool keep_counts);

    std::string header(OutputFormat format) const;
    // One sample, as format_sample writes one (the time, then the inputs' columns).
    void format(const voka_sample& sample, OutputFormat format, SampleLine& line);

    bool calibrated(unsigned input) const { return !inputs_[input].unit.empty(); }
    const std::string& unit(unsigned input) const { return inputs_[input].unit; }
    // A reading as a person reads it: "40.52 °C", "700", "3.418 V".
    std::string reading(unsigned input, unsigned counts) const;
    // The readings of `input` written so far beyond its valid range.
    std::uint64_t out_of_range(unsigned input) const { return inputs_[input].out_of_range; }

private:
    struct Input {
        std::string unit;  // "": no calibration
        int decimals = 0;  // enough to tell one count from the next, and a digit more
        std::uint64_t out_of_range = 0;
    };
    void append_value(unsigned input, unsigned counts, char*& at, char* end);

    const voka_calibration* calibration_;
    bool volts_;
    bool keep_counts_;
    std::array<Input, 2> inputs_;
};

}  // namespace voka
