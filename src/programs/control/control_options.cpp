/*
 * Reads the control program's command line into a ControlOptions and holds its usage text.
 * parse_control_options walks the arguments with CommandLineWords and handles each word in turn: a
 * flag is set at once, an option that needs a value has that value taken and checked, and the
 * first word that is not an option becomes the rules file. It stops at the first bad argument and
 * leaves a one-line reason in error. parse_number is the check shared by --rate and --wait: the
 * whole word must be one finite number.
 */
#include "control_options.h"

#include <charconv>
#include <cmath>

#include "command_line_words.h"

namespace voka {
namespace {

// True only when all of text is a single finite number in fixed or scientific form. "10" and "1e2"
// pass; "10x" fails because the parse stops before the end, and "", "inf" and "nan" fail too. Use
// value only when this returns true.
bool parse_number(std::string_view text, double& value) {
    const char* const end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value, std::chars_format::general);
    return !text.empty() && error == std::errc{} && stop == end && std::isfinite(value);
}

}  // namespace

const std::string_view control_usage =
    "Usage: kodrun_voka_control RULES [OPTION]...\n"
    "       kodrun_voka_control --apply-safe-state RULES [--port PORT] [--wait SECONDS]\n"
    "Switches the VOKA box's relays from its inputs as the rules file RULES says\n"
    "(kodrun_voka_control_rules(5)), and puts the rules' safe state when it stops.\n"
    "\n"
    "  --port PORT          1, 2, 3, a base address, a device or sim:PATH; default 1\n"
    "  --rate HZ            samples a second, 0.1 to 1000; default 10\n"
    "  --calibration FILE   the inputs' calibration, for levels in its units\n"
    "  --log FILE           each switch also appended to FILE\n"
    "  --dry-run            say each switch, switch nothing\n"
    "  --wait SECONDS       how long to wait for a port another program is using; default 5\n"
    "  --apply-safe-state   only put the controlled relays to their safe state, then end\n"
    "  --help, --version\n"
    "\n"
    "Exit status: 0 stopped by SIGINT or SIGTERM (the safe state put) or the safe state\n"
    "applied, 1 no access to the port, 2 a bad command line, rules or calibration, 3 the port\n"
    "was lost, 7 an input went stale (no good sample for the rules' time), 8 the safe state\n"
    "could not be put.\n";

bool parse_control_options(int argc, const char* const* argv, ControlOptions& options, std::string& error) {
    bool have_rules = false;
    CommandLineWords words(argc, argv);
    while (words.next()) {
        const std::string_view option = words.option;
        // value is bound by reference to words.value, so it reads that field as it stands after
        // take_value, not before.
        const std::string_view& value = words.value;
        // A false from take_value ends the whole parse with false at once. Options may repeat, and
        // a later value replaces an earlier one.
        const auto take_value = [&] { return words.take_value(error); };
        const auto refuse = [&](std::string_view why) { return words.refuse(why, error); };
        double number = 0;
        if (option == "--help") {
            options.help = true;
        } else if (option == "--version") {
            options.version = true;
        } else if (option == "--dry-run") {
            options.dry_run = true;
        } else if (option == "--apply-safe-state") {
            options.apply_safe_state = true;
        } else if (option == "--port") {
            if (!take_value()) return false;
            if (value.empty()) return refuse("empty");
            options.port = value;
        } else if (option == "--rate") {
            if (!take_value()) return false;
            // The range is checked after the parse, so "0.05" and "5000" get the same message as a
            // word that is no number at all.
            if (!parse_number(value, number) || number < 0.1 || number > 1000) {
                return refuse("not a rate from 0.1 to 1000 samples a second");
            }
            options.rate = number;
        } else if (option == "--calibration") {
            if (!take_value()) return false;
            if (value.empty()) return refuse("empty");
            options.calibration = value;
        } else if (option == "--log") {
            if (!take_value()) return false;
            if (value.empty()) return refuse("empty");
            options.log = value;
        } else if (option == "--wait") {
            if (!take_value()) return false;
            if (!parse_number(value, number) || number < 0 || number > 3600) {
                return refuse("not a number of seconds from 0 to 3600");
            }
            // Seconds are turned into whole milliseconds, rounded: "2.5" gives 2500 and "0.0004"
            // gives 0. The 3600 bound gives at most 3,600,000, which fits in unsigned.
            options.wait_milliseconds = static_cast<unsigned>(std::lround(number * 1000));
        } else if (option.starts_with("-") && option != "-") {
            error = "unknown option " + quoted(option);
            return false;
        } else if (!have_rules) {
            options.rules = option;
            have_rules = true;
        } else {
            error = "one rules file only: " + quoted(option);
            return false;
        }
    }
    // --help or --version makes up for a missing rules file, so either of them alone succeeds with
    // rules empty. --apply-safe-state still needs a rules file.
    if (!have_rules && !options.help && !options.version) {
        error = "no rules file";
        return false;
    }
    return true;
}

}  // namespace voka
