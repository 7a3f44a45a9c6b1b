/*
 * Reads a calibration text of `inputN.key=value` lines into per-input mappings between converter
 * counts and a unit. Each input's lines are first collected in an InputLines and checked key by
 * key. After the last line, make_input checks each input as a whole, and only a file that passes
 * entirely replaces the caller's Calibration. A mapping is a table of points sorted by counts,
 * with strictly rising or falling values. value() and counts() follow the straight segments
 * between points, carrying the end segments beyond the table.
 */
#include "library/calibration.h"

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace voka {
namespace {

// The converters' largest reading; valid counts run from 0 to 1023.
constexpr double largest_count = 1023;
constexpr std::string_view blanks = " \t\r";

std::string_view trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Well-formed UTF-8 (no overlong form, no surrogate, nothing above U+10FFFF).
bool is_utf8(std::string_view text) {
    // The lead byte fixes the length and the top bits of the code point. Each continuation byte
    // adds six bits: "°" as C2 B0 gives (0x02 << 6) | 0x30 = 0xB0.
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        unsigned code = 0;
        if (byte < 0x80) length = 1, code = byte;
        else if ((byte & 0xE0) == 0xC0) length = 2, code = byte & 0x1F;
        else if ((byte & 0xF0) == 0xE0) length = 3, code = byte & 0x0F;
        else if ((byte & 0xF8) == 0xF0) length = 4, code = byte & 0x07;
        else return false;
        // A sequence cut off by the end of the text is refused.
        if (i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        constexpr unsigned smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        // Shortest-form check: C0 80 decodes to 0, which is below the two-byte minimum 0x80, so it
        // is refused.
        if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

// A unit goes into a column's name and a trigger's level: no separator of a recording's
// columns, no quote, no control character, no digit or sign at its start (it follows a number).
std::string unit_problem(std::string_view unit) {
    if (unit.empty()) return "the unit is empty";
    if (unit.size() > Calibration::longest_unit) {
        return "the unit is longer than " + std::to_string(Calibration::longest_unit) + " bytes";
    }
    if (!is_utf8(unit)) return "the unit is not UTF-8 text";
    for (const char c : unit) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes below 0x20 and 0x7F are control characters. A comma, a quote or a # is refused
        // along with them.
        if (byte < 0x20 || byte == 0x7F || c == ',' || c == '"' || c == '#') {
            return "the unit holds a control character, a comma, a quote or a #";
        }
    }
    // A unit that starts with one of these would be taken as part of the number it follows.
    if (std::string_view("0123456789+-.<>").find(unit.front()) != std::string_view::npos) {
        return "the unit starts with a digit, a sign, a point or < >";
    }
    return {};
}

// Two numbers apart by blanks: "180 80.5".
bool parse_pair(std::string_view text, double& first, double& second) {
    text = trimmed(text);
    // The first space or tab splits the text, and the rest is trimmed, so several blanks between
    // the numbers are fine. A single number has no gap and is refused.
    const std::size_t gap = text.find_first_of(blanks);
    if (gap == std::string_view::npos) return false;
    return parse_calibration_number(text.substr(0, gap), first) &&
           parse_calibration_number(trimmed(text.substr(gap)), second);
}

// What the file says of one input, checked once all of it is read.
struct InputLines {
    std::optional<std::string> unit;
    std::vector<CalibrationPoint> points;
    std::optional<double> gain;
    std::optional<double> offset;
    std::optional<std::array<double, 2>> range;
    // This is the number of the input's last accepted line. 0 means the file never named the
    // input, and a problem with the input as a whole is reported at this line.
    std::size_t last_line = 0;
};

std::string at_line(std::size_t line, std::string_view problem) {
    return "line " + std::to_string(line) + ": " + std::string(problem);
}

// One `inputN.key=value` line into `lines`; the problem with it, or "".
std::string take_line(std::string_view key, std::string_view value, InputLines& lines) {
    if (key == "unit") {
        // Unit, gain, offset and range may each appear once; point lines may repeat.
        if (lines.unit) return "input's unit given twice";
        if (std::string problem = unit_problem(value); !problem.empty()) return problem;
        lines.unit = std::string(value);
    } else if (key == "point") {
        CalibrationPoint point;
        if (!parse_pair(value, point.counts, point.value)) {
            return "a point is COUNTS VALUE, two numbers with \".\" as the point (512 40.5)";
        }
        if (point.counts < 0 || point.counts > largest_count) return "a point's counts are from 0 to 1023";
        lines.points.push_back(point);
    } else if (key == "gain" || key == "offset") {
        std::optional<double>& slot = key == "gain" ? lines.gain : lines.offset;
        if (slot) return "input's " + std::string(key) + " given twice";
        double number = 0;
        if (!parse_calibration_number(value, number)) return std::string(key) + " is not a number";
        // A gain of 0 would give both line points the same value, which make_input would also
        // refuse as not rising.
        if (key == "gain" && number == 0) return "a gain of 0 maps every reading to one value";
        slot = number;
    } else if (key == "range") {
        if (lines.range) return "input's range given twice";
        double low = 0;
        double high = 0;
        // Equal ends are refused, since low must be strictly below high.
        if (!parse_pair(value, low, high) || !(low < high)) {
            return "a range is LOW HIGH in the unit, LOW below HIGH (-20 120)";
        }
        lines.range = std::array<double, 2>{low, high};
    } else {
        return "no such key: an input has unit, point, gain, offset and range";
    }
    return {};
}

// The input's lines as a mapping; the problem with them, or "".
std::string make_input(InputLines& lines, std::optional<InputCalibration>& made) {
    // A gain with an optional offset becomes a two-point table over the whole count range. Gain
    // 0.1 with offset -20 gives (0, -20) and (1023, 82.3).
    const bool has_line = lines.gain || lines.offset;
    if (!lines.unit) return "the input has no unit (inputN.unit=...)";
    if (has_line && !lines.points.empty()) return "the input has both points and a gain and offset: one or the other";
    if (lines.offset && !lines.gain) return "an offset needs a gain";
    if (has_line) {
        const double offset = lines.offset.value_or(0);
        lines.points = {{0, offset}, {largest_count, *lines.gain * largest_count + offset}};
    }
    if (lines.points.size() < 2) return "the input needs two points or more (or a gain and an offset)";
    // The points are sorted by counts, so point lines may come in any order.
    std::ranges::sort(lines.points, {}, &CalibrationPoint::counts);
    // The direction is taken from the first two points. Every later segment must move the same way
    // strictly, so each value maps back to exactly one count.
    const bool rising = lines.points[1].value > lines.points[0].value;
    for (std::size_t i = 1; i < lines.points.size(); ++i) {
        const CalibrationPoint& before = lines.points[i - 1];
        const CalibrationPoint& point = lines.points[i];
        // Two points at equal counts are refused.
        if (point.counts == before.counts) return "two points at the same counts";
        if (point.value == before.value || (point.value > before.value) != rising) {
            return "the points' values do not rise (or fall) throughout as the counts rise: no value would have one "
                   "reading";
        }
    }
    made.emplace(*lines.unit, std::move(lines.points));
    // The range is stored with the mapping; value() and counts() below do not read it.
    if (lines.range) made->set_range((*lines.range)[0], (*lines.range)[1]);
    return {};
}

// The segment of `points` (by index of its first point) that holds `position` of `axis`,
// the end ones carried on beyond the table.
template <class Axis>
std::size_t segment_of(const std::vector<CalibrationPoint>& points, double position, Axis axis) {
    // Counts always rise after sorting, but values may fall, so the walk compares in whichever
    // direction the axis runs.
    const bool rising = axis(points.back()) > axis(points.front());
    std::size_t segment = 0;
    // The walk stops at index size-2, the last segment. With points at counts 0, 512 and 1023,
    // both 800 and 1200 land in segment 1, and 1200 is extrapolated along it.
    while (segment + 2 < points.size() &&
           (rising ? position > axis(points[segment + 1]) : position < axis(points[segment + 1]))) {
        ++segment;
    }
    return segment;
}

double along(const CalibrationPoint& from, const CalibrationPoint& to, double counts) {
    // Straight-line interpolation: from (0, 0) to (1023, 102.3), 512 counts give 51.2.
    return from.value + (counts - from.counts) * (to.value - from.value) / (to.counts - from.counts);
}

double back_along(const CalibrationPoint& from, const CalibrationPoint& to, double value) {
    // The same line solved for counts. The strictly monotonic values keep the divisor from being
    // zero.
    return from.counts + (value - from.value) * (to.counts - from.counts) / (to.value - from.value);
}

// A number as a person reads it, ten significant digits at most: the float noise of a slope
// (0.07900000000000001) left out.
std::string readable(double number) {
    char text[40];
    // General format with 10 significant digits.
    const auto result = std::to_chars(std::begin(text), std::end(text), number, std::chars_format::general, 10);
    std::string written(text, result.ptr);
    // A negative zero is shown as plain 0.
    return written == "-0" ? "0" : written;
}

}  // namespace

bool parse_calibration_number(std::string_view text, double& number) {
    // from_chars does not take a leading plus, so one plus is stripped here. A second one is
    // refused, so "++5" fails.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || text.front() == '+') return false;
    const char* const end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, number, std::chars_format::general);
    // The whole text must be consumed, and inf or nan are refused. Out-of-range input makes
    // from_chars report an error.
    return error == std::errc{} && stop == end && std::isfinite(number);
}

std::string calibration_number_text(double number) {
    char text[40];
    // Shortest form that reads back as the same double.
    const auto result = std::to_chars(std::begin(text), std::end(text), number);
    return {text, result.ptr};
}

InputCalibration::InputCalibration(std::string unit, std::vector<CalibrationPoint> points)
    : unit_(std::move(unit)), points_(std::move(points)) {}

double InputCalibration::value(double counts) const {
    const std::size_t segment = segment_of(points_, counts, [](const CalibrationPoint& p) { return p.counts; });
    return along(points_[segment], points_[segment + 1], counts);
}

double InputCalibration::counts(double value) const {
    // Searches along the value axis, then inverts that segment.
    const std::size_t segment = segment_of(points_, value, [](const CalibrationPoint& p) { return p.value; });
    return back_along(points_[segment], points_[segment + 1], value);
}

std::array<double, 2> InputCalibration::resolution() const {
    // Finest starts at infinity and coarsest at 0, and each segment's absolute size per count
    // narrows them. A two-point line gives the same value for both.
    std::array<double, 2> finest_coarsest{INFINITY, 0};
    for (std::size_t i = 1; i < points_.size(); ++i) {
        const double per_count =
            std::fabs((points_[i].value - points_[i - 1].value) / (points_[i].counts - points_[i - 1].counts));
        finest_coarsest[0] = std::min(finest_coarsest[0], per_count);
        finest_coarsest[1] = std::max(finest_coarsest[1], per_count);
    }
    return finest_coarsest;
}

std::string InputCalibration::description() const {
    std::string text;
    if (is_line()) {
        // The line form gives the slope per count as resolution()[0], signed by falling(), and the
        // value at 0 counts.
        text = "line " + readable(resolution()[0] * (falling() ? -1 : 1)) + " " + unit_ + " a count, " +
               readable(value(0)) + " " + unit_ + " at 0 counts";
    } else {
        text = "table";
        for (const CalibrationPoint& point : points_) {
            // Each point is shown as counts:value, in order of counts.
            text += " " + readable(point.counts) + ":" + readable(point.value);
        }
        text += " (counts:" + unit_ + ")";
    }
    if (range_) {
        text += "; valid " + readable((*range_)[0]) + " to " + readable((*range_)[1]) +
                " " + unit_;
    }
    return text;
}

bool Calibration::parse(std::string_view text, Calibration& calibration, std::string& problem) {
    std::array<InputLines, inputs> lines;
    std::size_t number = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = trimmed(text.substr(0, end));
        // Lines split on '\n'. The blanks trimmed include '\r', so CRLF text parses too.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        // Blank and comment lines are counted as well, so the numbers in problems match the file's
        // lines.
        ++number;
        if (line.empty() || line.starts_with('#')) continue;
        const std::size_t equals = line.find('=');
        const std::size_t dot = line.find('.');
        if (equals == std::string_view::npos) {
            problem = at_line(number, "not a key=value line");
            return false;
        }
        // The name runs to the first dot or '=', whichever comes first. A dot after '=' (or no dot
        // at all, npos) is refused, so "input0=5" fails.
        const std::string_view name = trimmed(line.substr(0, std::min(dot, equals)));
        if (!(name == "input0" || name == "input1") || dot > equals) {
            problem = at_line(number, "a key is input0. or input1. and unit, point, gain, offset or range");
            return false;
        }
        InputLines& input = lines[name == "input0" ? 0 : 1];
        const std::string_view key = trimmed(line.substr(dot + 1, equals - dot - 1));
        if (std::string why = take_line(key, trimmed(line.substr(equals + 1)), input); !why.empty()) {
            problem = at_line(number, std::string(name) + ": " + why);
            return false;
        }
        // last_line moves only after an accepted line.
        input.last_line = number;
    }
    Calibration made;
    for (std::size_t i = 0; i < inputs; ++i) {
        // An input the file never names stays empty, so input() answers nullptr for it.
        if (lines[i].last_line == 0) continue;
        if (std::string why = make_input(lines[i], made.inputs_[i]); !why.empty()) {
            problem = at_line(lines[i].last_line, "input" + std::to_string(i) + ": " + why);
            return false;
        }
    }
    // The caller's calibration is replaced only after every input has passed.
    calibration = std::move(made);
    return true;
}

bool Calibration::load(const std::string& path, Calibration& calibration, std::string& problem) {
    std::string text;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file != nullptr) {
        char block[4096];
        std::size_t got = 0;
        while ((got = std::fread(block, 1, sizeof block, file)) > 0) text.append(block, got);
    }
    // errno is taken before fclose, which could change it. When fopen failed, errno is the one
    // fopen set.
    const int error = file == nullptr || std::ferror(file) ? errno : 0;
    if (file != nullptr) std::fclose(file);
    if (file == nullptr || error != 0) {
        problem = "calibration file " + path + ": cannot be read: " + std::strerror(error);
        return false;
    }
    if (!parse(text, calibration, problem)) {
        // Parse problems already start with "line N:", and the file's path goes in front of that.
        problem = "calibration file " + path + " " + problem;
        return false;
    }
    return true;
}

const InputCalibration* Calibration::input(unsigned input) const {
    // Answers nullptr for an index outside the inputs or for an input without a mapping.
    return input < inputs && inputs_[input] ? &*inputs_[input] : nullptr;
}

}  // namespace voka
