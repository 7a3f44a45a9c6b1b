/*
 * Turns the calibrate program's command line into a CalibrateOptions. parse_calibrate_options
 * walks the words with CommandLineWords, checks each option's value and stores it, and stops at
 * the first wrong one with a one-line error. Values from --point and from a --points file both go
 * through parse_point_value and are appended to one list in command-line order, so the two can be
 * mixed. --timeout and --wait share one check of 0 to 86400 seconds.
 */
#include "calibrate_options.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "command_line_words.h"

namespace voka {
namespace {

// Strips spaces, tabs and carriage returns from both ends, so a file with CRLF line ends reads the
// same as one without; an all-blank line gives an empty view.
std::string_view trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    // The length runs from the first kept character to the last inclusive: for " ab " first is 1,
    // last is 2, so 2 characters.
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// A file of values, one a line; blank lines and lines starting with # are passed over.
bool read_points_file(const std::string& path, std::vector<double>& points, std::string& error) {
    // Binary mode keeps carriage returns in the text; trimmed removes them line by line.
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        error = "--points: cannot read " + quoted(path);
        return false;
    }
    std::string text;
    char block[4096];
    // fread returns 0 both at the end and on a read error, so ferror afterwards tells the two
    // apart.
    for (std::size_t got = 0; (got = std::fread(block, 1, sizeof block, file)) > 0;) text.append(block, got);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        error = "--points: cannot read " + quoted(path);
        return false;
    }
    std::string_view rest = text;
    // number counts every line, blank and # lines too, so the error names the line as an editor
    // shows it.
    for (std::size_t number = 1; !rest.empty(); ++number) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = trimmed(rest.substr(0, end));
        // A last line without a newline empties rest and ends the loop; a trailing newline also
        // ends it, with no extra empty line.
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        // Only a # that is first after trimming marks a comment; "2.5 # x" is refused as not a
        // number.
        if (line.empty() || line.starts_with('#')) continue;
        double value = 0;
        if (!parse_point_value(line, value)) {
            error = "--points: " + path + " line " + std::to_string(number) + ": not a number: " + quoted(line);
            return false;
        }
        points.push_back(value);
    }
    return true;
}

// Both bounds are inclusive, and parse_point_value has already refused infinities and NaN.
bool parse_seconds(std::string_view text, double most, double& seconds) {
    return parse_point_value(text, seconds) && seconds >= 0 && seconds <= most;
}

}  // namespace

// std::from_chars does not take a leading '+', so one is dropped here; "+" alone becomes empty and
// fails, and "++1" fails on the second '+'. from_chars ignores the locale, so "." is always the
// point. The whole text must be used ("1.5x" stops at 'x'), an out-of-range value such as "1e999"
// gives an error code, and isfinite refuses "inf" and "nan", which the general format accepts.
bool parse_point_value(std::string_view text, double& value) {
    if (text.starts_with('+')) text.remove_prefix(1);
    const char* const end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value, std::chars_format::general);
    return !text.empty() && error == std::errc{} && stop == end && std::isfinite(value);
}

const std::string_view calibrate_usage =
    "Usage: kodrun_voka_calibrate [OPTION]...\n"
    "Makes a calibration of one of the VOKA box's inputs from known values applied to it in turn.\n"
    "\n"
    "  --port PORT        1, 2, 3, a base address, a device or sim:PATH; default 1\n"
    "  --input N          0 or 1; default 0\n"
    "  --unit U           the unit of the values (degC, kPa, %); asked for on a terminal\n"
    "  --output FILE      the calibration file to write (the other input's lines kept);\n"
    "                     without it, the input's lines on standard output\n"
    "  --point VALUE      the value applied next, taken once the input has stayed within one\n"
    "                     count for a second (after the first, once it moved and settled\n"
    "                     again); give one for each point: two make a line, more a table\n"
    "  --points FILE      the values from FILE, one a line\n"
    "  --timeout SECONDS  how long a point may take to settle; default 60\n"
    "  --wait SECONDS     how long to wait for a port another program is using; default 5\n"
    "  --help, --version\n"
    "\n"
    "On a terminal without --point it asks for each value and shows the input settling (the\n"
    "mean and spread of the last second); Enter takes the point, an empty value ends.\n"
    "\n"
    "Exit status: 0 written, 1 no access to the port, 2 a bad command line, a calibration\n"
    "file that cannot be used or points that make none, 3 the port was lost, 4 the output\n"
    "could not be written, 5 a point did not settle within --timeout, 6 stopped (nothing\n"
    "written).\n";

// --help and --version only set flags and parsing goes on, so a later bad option still fails. A
// repeated --port, --input, --unit or --output keeps the last value, while --point and --points
// keep adding to one list.
bool parse_calibrate_options(int argc, const char* const* argv, CalibrateOptions& options, std::string& error) {
    CommandLineWords words(argc, argv);
    while (words.next()) {
        const std::string_view option = words.option;
        // A reference to words.value, so after take_value() it holds the option's argument.
        const std::string_view& value = words.value;
        const auto take_value = [&] { return words.take_value(error); };
        const auto refuse = [&](std::string_view why) { return words.refuse(why, error); };
        if (option == "--help") {
            options.help = true;
        } else if (option == "--version") {
            options.version = true;
        } else if (option == "--port") {
            if (!take_value()) return false;
            if (value.empty()) return refuse("empty");
            options.port = value;
        } else if (option == "--input") {
            if (!take_value()) return false;
            // Only the exact words "0" and "1": "01" or " 1" is refused.
            if (value != "0" && value != "1") return refuse("no such input: the inputs are 0 and 1");
            options.input = value == "1" ? 1 : 0;
        } else if (option == "--unit") {
            if (!take_value()) return false;
            // An empty --unit is accepted and leaves unit empty, the same as not giving it.
            options.unit = value;
        } else if (option == "--output") {
            if (!take_value()) return false;
            if (value.empty()) return refuse("empty");
            options.output = value;
        } else if (option == "--point") {
            if (!take_value()) return false;
            double point = 0;
            if (!parse_point_value(value, point)) return refuse("not a number, \".\" as the point");
            options.points.push_back(point);
        } else if (option == "--points") {
            if (!take_value()) return false;
            // The file's values are appended after any points given before it on the command line.
            if (!read_points_file(std::string(value), options.points, error)) return false;
        } else if (option == "--timeout" || option == "--wait") {
            if (!take_value()) return false;
            double seconds = 0;
            // --wait is rounded to whole milliseconds: 2.5 gives 2500, 0.0004 gives 0; 86400 gives
            // 86400000, which fits an unsigned of 32 bits.
            if (!parse_seconds(value, 86400, seconds)) return refuse("not a number of seconds from 0 to 86400");
            if (option == "--timeout") options.timeout = seconds;
            else options.wait_milliseconds = static_cast<unsigned>(std::lround(seconds * 1000));
        } else {
            // words.word is the word as written, so the message shows it in full.
            error = quoted(words.word) + ": not an option (see --help)";
            return false;
        }
    }
    return true;
}

}  // namespace voka
