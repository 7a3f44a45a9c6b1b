#pragma once

#include <string>
#include <string_view>

namespace voka {

struct ControlOptions {
    std::string rules;                // the rules file
    std::string port = "1";
    double rate = 10;                 // samples a second
    std::string calibration;
    std::string log;                  // empty: the terminal only
    bool dry_run = false;
    bool apply_safe_state = false;    // only put the rules' safe state, then end
    unsigned wait_milliseconds = 5000;
    bool help = false;
    bool version = false;
};

// The command line; or one line saying which argument is wrong and why (without the program's
// name).
bool parse_control_options(int argc, const char* const* argv, ControlOptions& options, std::string& error);

extern const std::string_view control_usage;

}  // namespace voka
