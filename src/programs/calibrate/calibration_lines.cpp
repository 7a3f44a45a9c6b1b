/*
 * Writes and merges the text of a calibration file and fits a straight line to taken points.
 * input_lines formats one input's unit and points under the key "inputN.", and merged_calibration
 * drops every line of that input from the existing text and appends the new lines, keeping the
 * other lines in their order. fitted_line is the least-squares fit of value against counts.
 */
#include "calibration_lines.h"

#include <charconv>
#include <cmath>
#include <iterator>

namespace voka {
namespace {

// Only the front is trimmed: that is enough to see whether a line starts with the key, so indented
// lines of the input are dropped too.
std::string_view trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t\r");
    return first == std::string_view::npos ? std::string_view{} : text.substr(first);
}

}  // namespace

// std::to_chars with no format gives the shortest text that reads back as the same double,
// whatever the locale.
std::string calibration_number(double number) {
    char text[40];
    const auto result = std::to_chars(std::begin(text), std::end(text), number);
    return {text, result.ptr};
}

std::string input_lines(unsigned input, std::string_view unit, const std::vector<TakenPoint>& points) {
    const std::string key = "input" + std::to_string(input) + ".";
    std::string lines = key + "unit=" + std::string(unit) + "\n";
    for (const TakenPoint& point : points) {
        // Counts are rounded to the thousandth (512.12345 gives 512.123); the value is written in
        // full.
        lines += key + "point=" + calibration_number(std::round(point.counts * 1000) / 1000) + " " + calibration_number(point.value) + "\n";
    }
    return lines;
}

// A kept last line without a newline gets one, so the new lines always start on their own line.
std::string merged_calibration(std::string_view existing, unsigned input, std::string_view lines) {
    const std::string key = "input" + std::to_string(input) + ".";
    std::string merged;
    while (!existing.empty()) {
        const std::size_t end = existing.find('\n');
        const std::string_view line = existing.substr(0, end);
        existing = end == std::string_view::npos ? std::string_view{} : existing.substr(end + 1);
        // The key ends in '.', so "input0." matches neither "input1." nor "input01.", and a "#
        // input0." comment is kept.
        if (trimmed(line).starts_with(key)) continue;
        merged += std::string(line) + "\n";
    }
    return merged + std::string(lines);
}

// With no points both loops do nothing and the result is 0 and 0. Where all counts are equal the
// variance is 0, the slope 0 and the intercept the mean value. Example: (0, 1) and (10, 21) give
// means 5 and 11, covariance 100, variance 50, so slope 2 and intercept 11 − 2 × 5 = 1.
FittedLine fitted_line(const std::vector<TakenPoint>& points) {
    const double n = static_cast<double>(points.size());
    double mean_counts = 0;
    double mean_value = 0;
    for (const TakenPoint& point : points) {
        mean_counts += point.counts / n;
        mean_value += point.value / n;
    }
    double covariance = 0;
    double variance = 0;
    for (const TakenPoint& point : points) {
        covariance += (point.counts - mean_counts) * (point.value - mean_value);
        variance += (point.counts - mean_counts) * (point.counts - mean_counts);
    }
    FittedLine line;
    line.slope = variance > 0 ? covariance / variance : 0;
    line.intercept = mean_value - line.slope * mean_counts;
    return line;
}

}  // namespace voka
