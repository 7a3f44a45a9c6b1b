/*
 * Builds the "#" lines that start a recording made with --metadata, and utc_text, a UTC time with
 * microseconds. metadata_lines writes the start time, for a triggered recording the first sample's
 * time too, the rate, the port, the software and library versions, one line for each column by way
 * of column_lines, and the trigger. A column's unit comes from the calibration when one is loaded.
 * A calibrated input's unit comes before --volts.
 */
#include "recording_metadata.h"

#include <charconv>
#include <cmath>
#include <iterator>
#include <cstdio>
#include <ctime>

#include "summary_text.h"

namespace voka {
namespace {

// The shortest text that reads back the same: 100, 0.5, 1e-05.
std::string shortest(double number) {
    char text[40];
    // With no format, to_chars writes the shortest text that reads back the same double, which
    // fits well within 40 characters.
    const auto result = std::to_chars(std::begin(text), std::end(text), number);
    return {text, result.ptr};
}

std::string unit_of(const voka_calibration* calibration, unsigned input) {
    // Stays empty when no calibration is loaded; below, a nonempty unit is what marks an input as
    // calibrated.
    char unit[VOKA_UNIT_SIZE] = "";
    if (calibration != nullptr) voka_calibration_unit(calibration, input, unit, sizeof unit);
    return unit;
}

// Each column's name, unit and how its numbers came, as the header has them.
std::string column_lines(const RecorderOptions& options) {
    std::string lines = "# time_s: s, from the sample at time 0 (monotonic clock)\n";
    const voka_calibration* calibration = options.calibration.get();
    for (unsigned input = 0; input < 2; ++input) {
        const std::string name = "input" + std::to_string(input);
        const std::string unit = unit_of(calibration, input);
        if (!unit.empty()) {
            char description[600] = "";
            voka_calibration_describe(calibration, input, description, sizeof description);
            lines += "# " + name + "_" + unit + ": " + unit + ", calibrated: " + description + " (" +
                     options.calibration_file + ")\n";
            if (options.keep_counts) lines += "# " + name + ": counts, 0 to 1023\n";
        } else if (options.volts) {
            lines += "# " + name + "_V: V, counts x 5 / 1024\n";
        } else {
            lines += "# " + name + ": counts, 0 to 1023\n";
        }
    }
    return lines;
}

}  // namespace

std::string utc_text(std::chrono::system_clock::time_point moment) {
    const auto microseconds =
        std::chrono::duration_cast<std::chrono::microseconds>(moment.time_since_epoch()).count();
    // Floors rather than truncates, so a moment before the epoch still gets a fraction from 0 to
    // 999999: -1.5 s gives seconds -2 and fraction 500000.
    const std::time_t seconds = static_cast<std::time_t>(std::floor(static_cast<double>(microseconds) / 1e6));
    const long long fraction = microseconds - static_cast<long long>(seconds) * 1'000'000;
    std::tm parts{};
#ifdef _WIN32
    gmtime_s(&parts, &seconds);
#else
    gmtime_r(&seconds, &parts);
#endif
    char text[64];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
    // Appends ".ffffffZ" where strftime's text ends.
    std::snprintf(text + length, sizeof text - length, ".%06lldZ", fraction);
    return text;
}

std::string metadata_lines(const RecorderOptions& options, std::chrono::system_clock::time_point time_zero,
                           double first_time, std::string_view software) {
    const bool triggered = !options.trigger.empty();
    std::string lines = "# kodrun_voka recording\n";
    lines += "# start: " + utc_text(time_zero) + (triggered ? " (the trigger's sample, time 0)\n" : "\n");
    if (triggered) {
        // first_time is in seconds from time_zero and is negative when pretrigger samples come
        // first; duration_cast truncates it to the clock's ticks.
        const auto first = time_zero + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                           std::chrono::duration<double>(first_time));
        lines += "# first_sample: " + utc_text(first) + " (time " + fixed(first_time, 6) + ")\n";
    }
    lines += "# rate: " + (options.rate > 0 ? shortest(options.rate) + " samples a second" : std::string("max (back to back)")) + "\n";
    lines += "# port: " + options.port + "\n";
    lines += "# software: " + std::string(software) + " (library " + voka_version() + ")\n";
    lines += column_lines(options);
    if (triggered) {
        // counts_trigger was filled by check_trigger; with no pretrigger, shortest prints 0.
        lines += "# trigger: " + options.trigger + " (" + options.counts_trigger + " in counts or volts), hysteresis " +
                 std::to_string(options.hysteresis) + " counts, pretrigger " + shortest(options.pretrigger) + " s\n";
    }
    return lines;
}

}  // namespace voka
