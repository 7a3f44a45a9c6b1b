#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "kodrun_voka.h"

namespace voka {

enum class OutputFormat : std::uint8_t { csv, tsv };

struct RecorderOptions {
    std::string port = "1";
    double rate = 100.0;        // samples a second; 0 back to back ("max")
    std::uint64_t count = 0;    // 0: no limit
    double duration = 0.0;      // seconds; 0: no limit
    bool volts = false;
    std::string output;         // empty: standard output
    OutputFormat format = OutputFormat::csv;
    std::string trigger;        // empty: none; else as given ("input0>512", "input0:above:40°C")
    std::string counts_trigger; // the same as the schedule takes it, in counts or volts
    std::string calibration_file;  // empty: none
    std::shared_ptr<voka_calibration> calibration;  // loaded with the command line
    bool keep_counts = false;   // the calibrated inputs' counts beside their values
    bool share = false;         // the port let go by turns to whoever waits for it (voka_share_turn)
    bool metadata = false;      // "#" lines saying what the recording is, before the column names
    unsigned hysteresis = 0;    // counts
    double pretrigger = 0.0;    // seconds
    double trigger_timeout = 0.0;  // seconds; 0: none
    unsigned wait_milliseconds = 5000;  // for the port, another program's turn on it; 0: no wait
    bool help = false;
    bool version = false;
};

// The command line, or one line saying which option is wrong and why (without the program's
// name): "--rate: not a number of samples a second, nor max: 'fast'".
bool parse_recorder_options(int argc, const char* const* argv, RecorderOptions& options, std::string& error);

extern const std::string_view recorder_usage;

}  // namespace voka
