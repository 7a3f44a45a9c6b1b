/*
 * Turns the recorder's command line into RecorderOptions, checking each value as it is read and
 * then checking the options together. parse_recorder_options walks the words with
 * CommandLineWords, stores each value over the header's defaults, and stops at the first bad one
 * with a single message in error. After the loop it loads the calibration and only then checks the
 * trigger, because the trigger condition is converted using the loaded calibration. Every small
 * parser accepts only the whole word: when from_chars stops before the end, the value is refused.
 */
#include "recorder_options.h"

#include <charconv>
#include <cmath>

#include "command_line_words.h"
#include "kodrun_voka.h"

namespace voka {
namespace {

// A positive decimal number, "." as the point whatever the locale.
bool parse_positive(std::string_view text, double& value) {
    const char* const end = text.data() + text.size();
    // With chars_format::fixed an exponent is not read, so "1e3" stops at 'e' and is refused;
    // empty text gives an error code, and isfinite shuts out inf and nan while value > 0 refuses
    // "0" and negatives.
    const auto [stop, error] = std::from_chars(text.data(), end, value, std::chars_format::fixed);
    return error == std::errc{} && stop == end && std::isfinite(value) && value > 0;
}

// Seconds from 0 up, as whole milliseconds.
bool parse_milliseconds(std::string_view text, double most_seconds, unsigned& milliseconds) {
    double seconds = 0;
    const char* const end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, seconds, std::chars_format::fixed);
    // The empty test must come before front(); the '-' test refuses "-0", which would pass seconds
    // >= 0, and !(seconds >= 0) also refuses nan.
    if (text.empty() || text.front() == '-' || error != std::errc{} || stop != end || !(seconds >= 0) ||
        seconds > most_seconds) {
        return false;
    }
    // Rounds to the nearest millisecond: "1.2345" gives 1234.5, and lround takes halves away from
    // zero, giving 1235; at most 86400 s this is 86,400,000.
    milliseconds = static_cast<unsigned>(std::lround(seconds * 1000));
    return true;
}

// Whole samples above 0: the integer from_chars refuses signs, and a number too big for 64 bits
// comes back as result_out_of_range.
bool parse_count(std::string_view text, std::uint64_t& value) {
    const char* const end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    return error == std::errc{} && stop == end && value > 0;
}

// Unlike --count, 0 is allowed here; 1023 is the largest count in the usage text.
bool parse_hysteresis(std::string_view text, unsigned& value) {
    const char* const end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    return !text.empty() && error == std::errc{} && stop == end && value <= 1023;
}

// The trigger's options together: the condition as the library reads it, checked now rather
// than after a wait for the port.
bool check_trigger(RecorderOptions& options, bool trigger_options_given, std::string& error) {
    // With no trigger, hysteresis, pretrigger and timeout would have nothing to act on, so giving
    // any of them is an error; otherwise there is nothing to check.
    if (options.trigger.empty()) {
        if (trigger_options_given) error = "--hysteresis, --pretrigger and --trigger-timeout need --trigger";
        return !trigger_options_given;
    }
    char counts_trigger[64];
    // The library reads the condition with the calibration (null when none was loaded) and the
    // hysteresis, and writes the condition in counts or volts into the 64-byte buffer.
    if (voka_calibrated_trigger(options.calibration.get(), options.trigger.c_str(), options.hysteresis, counts_trigger,
                                sizeof counts_trigger) != VOKA_OK) {
        char problem[300];
        voka_advice(problem, sizeof problem);
        error = "--trigger: " + std::string(problem) + ": " + quoted(options.trigger);
        return false;
    }
    options.counts_trigger = counts_trigger;
    // Checked after the conversion, so a bad condition is reported first; a pretrigger is given in
    // seconds, which says nothing about how many samples to keep when the rate is 0.
    if (options.pretrigger > 0 && options.rate == 0) {
        error = "--pretrigger: needs a steady --rate (back to back, how many samples a second is not known)";
        return false;
    }
    return true;
}

// The calibration, read and checked before the port is opened (a trigger's level may be in its
// units).
bool load_calibration(RecorderOptions& options, std::string& error) {
    // Without a file, calibration stays null, and only --counts, which needs calibrated inputs,
    // makes that an error.
    if (options.calibration_file.empty()) {
        if (options.keep_counts) error = "--counts needs --calibration";
        return !options.keep_counts;
    }
    voka_calibration* loaded = nullptr;
    // On failure nothing is kept, and options.calibration stays as it was.
    if (voka_calibration_load(&loaded, options.calibration_file.c_str()) != VOKA_OK) {
        char problem[700];
        voka_advice(problem, sizeof problem);
        error = "--calibration: " + std::string(problem);
        return false;
    }
    // Ownership passes to the shared_ptr only after a good load; voka_calibration_free runs when
    // the last copy of the options lets go.
    options.calibration.reset(loaded, &voka_calibration_free);
    return true;
}

// The ceiling for --duration, --pretrigger and --trigger-timeout alike.
constexpr double longest_duration = 1e7;  // seconds: some four months
// 86400 s is 86,400,000 ms, the most parse_milliseconds can store.
constexpr double longest_wait = 86400;   // seconds: a day, well within the library's milliseconds

// What the library said of the argument it refused last.
std::string library_advice() {
    // Call only right after a library call failed, so the text is about that argument.
    char advice[700];
    voka_advice(advice, sizeof advice);
    return advice;
}

}  // namespace

// Its limits match the parsers below: --wait from 0 to 86400 s, --hysteresis from 0 to 1023,
// --count above 0.
const std::string_view recorder_usage =
    "Usage: kodrun_voka_record [OPTION]...\n"
    "Records the VOKA box's two analog inputs at a steady rate, one line a sample, as CSV.\n"
    "\n"
    "  --port PORT        1, 2, 3 (LPT1 to LPT3), a base address (0x378), a device\n"
    "                     (/dev/parport0) or sim:PATH (the simulated box); default 1\n"
    "  --rate HZ|max      samples a second, or max for back to back; default 100\n"
    "  --count N          stop after N samples\n"
    "  --duration SECONDS no sample at or after SECONDS from the first\n"
    "                     (with both, whichever comes first; with neither, until interrupted)\n"
    "  --volts            0 to 5 V (count x 5 / 1024) instead of counts\n"
    "  --calibration FILE each input FILE calibrates in its unit (input0_kPa say; see\n"
    "                     kodrun_voka_calibration(5)); the others as without it\n"
    "  --counts           with --calibration, the calibrated inputs' counts beside them\n"
    "  --metadata         start with # lines saying what the recording is: the start time\n"
    "                     (UTC), the rate, the port, the version, each column's unit and\n"
    "                     calibration, the trigger (CSV readers skip them)\n"
    "  --output FILE      write to FILE instead of standard output, replacing it once the\n"
    "                     recording begins (the first sample; with --trigger, the trigger)\n"
    "  --format csv|tsv   comma- or tab-separated; default csv\n"
    "  --trigger COND     start at the first sample where an input crosses a level:\n"
    "                     input0>512 rises through 512 counts, input1<2.5V falls through\n"
    "                     2.5 V; on a calibrated input in its unit, input0>40kPa or\n"
    "                     input0:above:40 (above, below need no quotes); that sample is\n"
    "                     at time 0 (--count and --duration count from it)\n"
    "  --hysteresis N     the input must first be N counts on the other side; default 0\n"
    "  --pretrigger SECONDS  keep the samples of SECONDS before the trigger (negative\n"
    "                     times); it is armed only once they are there\n"
    "  --trigger-timeout SECONDS  no trigger by then: nothing recorded, exit status 5\n"
    "  --wait SECONDS     how long to wait for a port another program is using;\n"
    "                     0 fails at once; default 5\n"
    "  --share            let a program that waits for the port (a controller, a\n"
    "                     one-shot run) have a turn every 10 ms, missing those slots\n"
    "  --help, --version\n"
    "\n"
    "Exit status: 0 done (also when interrupted by SIGINT or SIGTERM, or when the reader of a\n"
    "pipe goes away), 1 no access to the port, 2 a bad command line, 3 the port was lost or\n"
    "could not be given back, 4 the output could not be written, 5 no trigger came within\n"
    "--trigger-timeout.\n";

// A repeated option keeps its last value. On failure it returns at once, and options may already
// hold some of the values.
bool parse_recorder_options(int argc, const char* const* argv, RecorderOptions& options, std::string& error) {
    bool trigger_options_given = false;
    CommandLineWords words(argc, argv);
    while (words.next()) {
        const std::string_view option = words.option;
        // A reference, not a copy, so after take_value it shows the value just taken.
        const std::string_view& value = words.value;
        // When take_value fails, the callers return false without setting error, so the message
        // comes from take_value.
        const auto take_value = [&] { return words.take_value(error); };
        if (option == "--help") {
            options.help = true;
        } else if (option == "--version") {
            options.version = true;
        } else if (option == "--volts") {
            options.volts = true;
        } else if (option == "--counts") {
            options.keep_counts = true;
        } else if (option == "--metadata") {
            options.metadata = true;
        } else if (option == "--share") {
            options.share = true;
        } else if (option == "--calibration") {
            if (!take_value()) return false;
            if (value.empty()) {
                error = "--calibration: empty";
                return false;
            }
            options.calibration_file = value;
        } else if (option == "--port") {
            if (!take_value()) return false;
            if (value.empty()) {
                error = "--port: empty";
                return false;
            }
            options.port = value;
        } else if (option == "--rate") {
            if (!take_value()) return false;
            // Rate 0 is the header's marker for back to back.
            if (value == "max") {
                options.rate = 0;
            } else if (!parse_positive(value, options.rate)) {
                error = "--rate: not a number of samples a second up to 1000000, nor max: " + quoted(value);
                return false;
            } else if (voka_check_rate(options.rate) != VOKA_OK) {
                // The library's rule for a steady rate, in its words.
                error = "--rate: " + library_advice() + ": " + quoted(value);
                return false;
            }
        } else if (option == "--count") {
            if (!take_value()) return false;
            if (!parse_count(value, options.count)) {
                error = "--count: not a whole number of samples above 0: " + quoted(value);
                return false;
            }
        } else if (option == "--duration") {
            if (!take_value()) return false;
            // An over-long duration gets the same message as a malformed one.
            if (!parse_positive(value, options.duration) || options.duration > longest_duration) {
                error = "--duration: not a number of seconds above 0: " + quoted(value);
                return false;
            }
        } else if (option == "--wait") {
            if (!take_value()) return false;
            // 0 is accepted and means no wait at all.
            if (!parse_milliseconds(value, longest_wait, options.wait_milliseconds)) {
                error = "--wait: not a number of seconds from 0 to 86400: " + quoted(value);
                return false;
            }
        } else if (option == "--output") {
            if (!take_value()) return false;
            if (value.empty()) {
                error = "--output: empty";
                return false;
            }
            options.output = value;
        } else if (option == "--format") {
            if (!take_value()) return false;
            // Exact, case-sensitive matches only.
            if (value == "csv") options.format = OutputFormat::csv;
            else if (value == "tsv") options.format = OutputFormat::tsv;
            else {
                error = "--format: neither csv nor tsv: " + quoted(value);
                return false;
            }
        } else if (option == "--trigger") {
            if (!take_value()) return false;
            options.trigger = value;
            if (value.empty()) {
                error = "--trigger: empty";
                return false;
            }
        } else if (option == "--hysteresis") {
            if (!take_value()) return false;
            // Set before parsing, but it matters only when the whole command line parses, and then
            // the value was good.
            trigger_options_given = true;
            if (!parse_hysteresis(value, options.hysteresis)) {
                error = "--hysteresis: not a whole number of counts from 0 to 1023: " + quoted(value);
                return false;
            }
        } else if (option == "--pretrigger" || option == "--trigger-timeout") {
            if (!take_value()) return false;
            trigger_options_given = true;
            // One parser serves both options by binding to the matching field.
            double& seconds = option == "--pretrigger" ? options.pretrigger : options.trigger_timeout;
            if (!parse_positive(value, seconds) || seconds > longest_duration) {
                error = std::string(option) + ": not a number of seconds above 0: " + quoted(value);
                return false;
            }
        } else {
            // words.word is the word as typed, quoted so that spaces in it show.
            error = quoted(words.word) + ": not an option (see --help)";
            return false;
        }
    }
    // --help or --version skips loading the calibration and the trigger checks, so both still work
    // when the other options don't agree; the calibration is loaded first because check_trigger
    // reads options.calibration.
    return options.help || options.version ||
           (load_calibration(options, error) && check_trigger(options, trigger_options_given, error));
}

}  // namespace voka
