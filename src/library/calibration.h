#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace voka {

// A point of a mapping: a reading in counts (a fraction allowed, a mean say) and the quantity
// it stands for, in the input's unit.
struct CalibrationPoint {
    double counts = 0;
    double value = 0;
};

// One input's mapping from counts to its unit: a straight line (two points, or a gain and an
// offset), or a table of points joined by straight lines, its end segments carried on beyond
// it. Either way it rises or falls throughout, so that each value has one count and a trigger's
// direction can be turned with it. An optional valid range flags readings beyond it.
class InputCalibration {
public:
    // `points` sorted by counts, at least two, the values rising or falling throughout.
    InputCalibration(std::string unit, std::vector<CalibrationPoint> points);

    const std::string& unit() const { return unit_; }
    const std::vector<CalibrationPoint>& points() const { return points_; }
    bool is_line() const { return points_.size() == 2; }
    // Whether the quantity drops as the counts rise.
    bool falling() const { return points_.back().value < points_.front().value; }
    void set_range(double low, double high) { range_ = {low, high}; }
    const std::optional<std::array<double, 2>>& range() const { return range_; }

    double value(double counts) const;
    double counts(double value) const;
    bool in_range(double value) const { return !range_ || (value >= (*range_)[0] && value <= (*range_)[1]); }
    // One count's worth in the unit, at its finest and its coarsest (the same on a line).
    std::array<double, 2> resolution() const;
    // The mapping in one line, for a recording's description:
    // "line 0.1 °C a count, -20 °C at 0 counts; valid -20 to 80 °C".
    std::string description() const;

private:
    std::string unit_;
    std::vector<CalibrationPoint> points_;
    std::optional<std::array<double, 2>> range_;
};

// Both inputs' calibrations, as a calibration file has them; an input without one stays in
// counts.
class Calibration {
public:
    static constexpr std::size_t inputs = 2;
    // The largest unit in bytes, its NUL aside (the header's VOKA_UNIT_SIZE less one).
    static constexpr std::size_t longest_unit = 31;

    // A calibration file's text, one `key=value` a line: see kodrun_voka_calibration(5). On
    // failure `problem` says which line and what is wrong with it ("line 4: ...").
    static bool parse(std::string_view text, Calibration& calibration, std::string& problem);
    // The file at `path`, read and parsed; `problem` then starts with the path.
    static bool load(const std::string& path, Calibration& calibration, std::string& problem);

    // The input's mapping, or null where it stays in counts (or there is no such input).
    const InputCalibration* input(unsigned input) const;

private:
    std::array<std::optional<InputCalibration>, inputs> inputs_;
};

// Numbers as a calibration file and a trigger's level write them: a decimal with "." whatever
// the locale, a sign and an exponent allowed; finite. True when the whole text is one.
bool parse_calibration_number(std::string_view text, double& number);

// A number in its shortest text that reads back the same, "." as the point.
std::string calibration_number_text(double number);

}  // namespace voka
