/*
 * Writes the header and sample lines of a recording with a calibration, and single readings for a
 * person to read. The constructor asks the calibration for each input's unit, where an empty unit
 * means the input is uncalibrated, and works out its decimals once. header and format then use the
 * same column order. format takes the time field from format_sample's own line, so times match a
 * recording without a calibration. It is not const: append_value counts each input's out-of-range
 * readings as lines are made.
 */
#include "sample_columns.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>

#include "summary_text.h"

namespace voka {
namespace {

constexpr unsigned largest_count = 1023;
// The upper clamp on decimals, and the answer whenever no finite, non-zero step between readings
// is found.
constexpr int most_decimals = 12;
// Beyond this a value is written with an exponent, which no fixed width could hold.
constexpr double largest_fixed = 1e15;

// Returns the calibrated value of `counts`; in_range is only passed on to the library.
double value_of(const voka_calibration* calibration, unsigned input, double counts, int* in_range = nullptr) {
    double value = 0;
    voka_calibration_value(calibration, input, counts, &value, in_range);
    return value;
}

// Decimals enough to tell apart the two closest readings of the input, and one more, so that
// the rounding costs at most a twentieth of a count.
int decimals_for(const voka_calibration* calibration, unsigned input) {
    // Compares each pair of neighbouring readings from 0 through largest_count counts and keeps
    // the smallest step. For example, a step of 0.0488 gives -log10 of 1.31, rounded up to 2, plus
    // 1, so 3 decimals.
    double finest = INFINITY;
    double previous = value_of(calibration, input, 0);
    for (unsigned counts = 1; counts <= largest_count; ++counts) {
        const double value = value_of(calibration, input, counts);
        finest = std::min(finest, std::fabs(value - previous));
        previous = value;
    }
    // A step of 0, such as two counts with the same value, or a NaN step, falls back to
    // most_decimals.
    if (!(finest > 0) || !std::isfinite(finest)) return most_decimals;
    // The 1e-9 keeps an exact power of ten from rounding up: a step of 0.01 gives 2, then 3
    // decimals, not 4.
    return std::clamp(static_cast<int>(std::ceil(-std::log10(finest) - 1e-9)) + 1, 0, most_decimals);
}

}  // namespace

SampleColumns::SampleColumns(const voka_calibration* calibration, bool volts, bool keep_counts)
    : calibration_(calibration), volts_(volts), keep_counts_(keep_counts) {
    for (unsigned input = 0; input < inputs_.size(); ++input) {
        // Stays "" when there is no calibration, so calibrated() is false for every input.
        char unit[VOKA_UNIT_SIZE] = "";
        if (calibration != nullptr) voka_calibration_unit(calibration, input, unit, sizeof unit);
        inputs_[input].unit = unit;
        if (calibrated(input)) inputs_[input].decimals = decimals_for(calibration, input);
    }
}

std::string SampleColumns::header(OutputFormat format) const {
    const char separator = format == OutputFormat::tsv ? '\t' : ',';
    std::string line = "time_s";
    for (unsigned input = 0; input < inputs_.size(); ++input) {
        const std::string name = "input" + std::to_string(input);
        line += separator;
        if (calibrated(input)) {
            line += name + "_" + unit(input);
            if (keep_counts_) line += separator + name;
        } else {
            line += volts_ ? name + "_V" : name;
        }
    }
    return line + "\n";
}

void SampleColumns::append_value(unsigned input, unsigned counts, char*& at, char* end) {
    // Starts as 1, so a reading is counted only when voka_calibration_value reports 0.
    int in_range = 1;
    const double value = value_of(calibration_, input, counts, &in_range);
    if (in_range == 0) ++inputs_[input].out_of_range;
    // Below 1e15 the value is written in fixed form with the input's decimals; above that, in the
    // shortest form.
    const auto written = std::fabs(value) < largest_fixed
                             ? std::to_chars(at, end, value, std::chars_format::fixed, inputs_[input].decimals)
                             : std::to_chars(at, end, value);
    at = written.ptr;
}

void SampleColumns::format(const voka_sample& sample, OutputFormat format, SampleLine& line) {
    // The time as a recording without a calibration has it.
    voka::SampleLine time_line;
    // Formatted in counts, because only the text before the first separator is kept.
    format_sample(sample, format, false, time_line);
    const std::string_view time = time_line.view().substr(0, time_line.view().find_first_of(",\t"));
    const char separator = format == OutputFormat::tsv ? '\t' : ',';
    // Writing starts at the line's first byte, so whatever the line held before is replaced; its
    // size is set at the end.
    char* at = std::copy(time.begin(), time.end(), line.bytes);
    char* const end = std::end(line.bytes);
    for (unsigned input = 0; input < inputs_.size(); ++input) {
        const unsigned counts = sample.counts[input];
        *at++ = separator;
        if (calibrated(input)) {
            append_value(input, counts, at, end - 2);
            if (keep_counts_) {
                *at++ = separator;
                at = std::to_chars(at, end - 2, counts).ptr;
            }
        } else if (volts_) {
            at = std::to_chars(at, end - 2, voka_volts(counts), std::chars_format::fixed).ptr;
        } else {
            at = std::to_chars(at, end - 2, counts).ptr;
        }
    }
    *at++ = '\n';
    line.size = static_cast<std::size_t>(at - line.bytes);
}

std::string SampleColumns::reading(unsigned input, unsigned counts) const {
    if (calibrated(input)) {
        return fixed(value_of(calibration_, input, counts), inputs_[input].decimals) + " " + unit(input);
    }
    // Here volts get three decimals, while format writes the shortest fixed text.
    return volts_ ? fixed(voka_volts(counts), 3) + " V" : std::to_string(counts);
}

}  // namespace voka
