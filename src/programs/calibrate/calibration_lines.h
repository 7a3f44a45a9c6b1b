#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace voka {

// A point taken: the input's mean over the last second, its spread, and the value applied.
struct TakenPoint {
    double counts = 0;
    unsigned spread = 0;
    double value = 0;
};

// A number in its shortest text that reads back the same, "." as the point.
std::string calibration_number(double number);

// The calibration file's lines for one input: its unit and its points (two: a line; more: a
// table), the counts to the thousandth of a count.
std::string input_lines(unsigned input, std::string_view unit, const std::vector<TakenPoint>& points);

// `existing` (a calibration file's text, "" for none) with the lines of `input` replaced by
// `lines`: the other input's lines and the comments are kept as they were.
std::string merged_calibration(std::string_view existing, unsigned input, std::string_view lines);

// The straight line closest to the points (least squares): value = slope x counts + intercept.
struct FittedLine {
    double slope = 0;
    double intercept = 0;
};
FittedLine fitted_line(const std::vector<TakenPoint>& points);

}  // namespace voka
