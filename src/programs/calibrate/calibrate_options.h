#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace voka {

struct CalibrateOptions {
    std::string port = "1";
    unsigned input = 0;
    std::string unit;                 // empty: asked for on a terminal
    std::string output;               // empty: the lines on standard output
    std::vector<double> points;       // the values applied in turn; empty: asked for on a terminal
    double timeout = 60;              // seconds a point may take to settle (without a terminal)
    unsigned wait_milliseconds = 5000;
    bool help = false;
    bool version = false;
};

// The command line, the points of a --points file read in with it; or one line saying which
// option is wrong and why (without the program's name).
bool parse_calibrate_options(int argc, const char* const* argv, CalibrateOptions& options, std::string& error);

// "40.5" or "-3e2": a finite number, "." as the point whatever the locale.
bool parse_point_value(std::string_view text, double& value);

extern const std::string_view calibrate_usage;

}  // namespace voka
