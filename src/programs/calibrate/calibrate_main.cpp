// kodrun_voka_calibrate: a calibration of one input from known values applied in turn, each
// taken as the input's mean over a second once it has settled.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "calibrate_options.h"
#include "calibration_lines.h"
#include "kodrun_voka.h"
#include "settling_window.h"
#include "stop_requests.h"
#include "summary_text.h"
#include "terminal.h"
#include "whole_write.h"

namespace {

using voka::fixed;
using voka::TakenPoint;

constexpr std::string_view program = "kodrun_voka_calibrate";
constexpr std::string_view version_text = "kodrun_voka_calibrate " VOKA_VERSION "\n";

// written (0) is also what the point-taking steps return on success, so one int carries their
// outcome straight to main's return.
enum ExitStatus { written = 0, no_port = 1, bad_command_line = 2, port_lost = 3, output_failed = 4, not_settled = 5,
                  stopped = 6 };

constexpr int standard_input = 0;
constexpr int standard_output = 1;
constexpr int standard_error = 2;
// At this pace a settling second holds about 100 readings.
constexpr auto reading_interval = std::chrono::milliseconds(10);

// Set by on_stop_request, which main hands to stop_on_requests; atomic because it is set from
// there and read by every loop below.
std::atomic<bool> stop_requested{false};
void on_stop_request() { stop_requested = true; }

void say(const std::string& line) { voka::write_whole(standard_error, std::string(program) + ": " + line + "\n"); }

// The library's advice when voka_advice fills the buffer with something, else the plain text for
// the error code.
std::string advice_or(int error) {
    char advice[700];
    return voka_advice(advice, sizeof advice) > 0 ? std::string(advice) : std::string(voka_strerror(error));
}

// exists is false whenever fopen fails, for any reason, and the text is then empty; a read error
// simply ends the loop.
std::string read_whole(const std::string& path, bool& exists) {
    std::string text;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    exists = file != nullptr;
    if (file == nullptr) return text;
    char block[4096];
    for (std::size_t got = 0; (got = std::fread(block, 1, sizeof block, file)) > 0;) text.append(block, got);
    std::fclose(file);
    return text;
}

// True only when every byte was written and fclose, which flushes, succeeded too.
bool write_file(const std::string& path, const std::string& text) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool whole = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fclose(file) == 0 && whole;
}

// The library's word on a calibration's text, as it would read it from a file: "" when it takes
// it, else what is wrong ("line 2: input0: ..."). `file` is where the text is put to be read.
std::string library_problem(const std::string& text, const std::string& file) {
    if (!write_file(file, text)) return "cannot write " + file + ": " + std::strerror(errno);
    voka_calibration* calibration = nullptr;
    const int error = voka_calibration_load(&calibration, file.c_str());
    voka_calibration_free(calibration);
    if (error == VOKA_OK) return {};
    const std::string advice = advice_or(error);
    const std::size_t line = advice.find(" line ");
    return line == std::string::npos ? advice : advice.substr(line + 1);
}

// The pid suffix keeps concurrent runs apart, and being in the same folder lets rename replace the
// target.
std::string temporary_beside(const std::string& path) {
    return path + ".tmp-" + std::to_string(::getpid());
}

// The unit by the library's rule, before the port is taken: a calibration with it and two
// points stands in for the one to come.
bool unit_is_usable(unsigned input, const std::string& unit) {
    // An unset or empty TMPDIR falls back to /tmp.
    const char* folder = std::getenv("TMPDIR");
    const std::string probe = std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") + "/" +
                              std::string(program) + "-unit-" + std::to_string(::getpid());
    // Two made-up points, the fewest a calibration takes, so only the unit can be what the library
    // refuses.
    const std::string problem = library_problem(
        voka::input_lines(input, unit, {{0, 0, 0}, {1, 0, 1}}), probe);
    std::remove(probe.c_str());
    if (problem.empty()) return true;
    // Only the part after the last ": " is kept, the reason itself, so the line reads "--unit:
    // reason: 'unit'".
    const std::size_t colon = problem.rfind(": ");
    say("--unit: " + (colon == std::string::npos ? problem : problem.substr(colon + 2)) + ": '" + unit + "'");
    return false;
}

// Readings of one input every 10 ms, each a turn on the port (so that another program, or a
// test changing the simulated box, gets its turn between them).
class InputReadings {
public:
    InputReadings(voka_box* box, unsigned input) : box_(box), input_(input), next_(std::chrono::steady_clock::now()) {}
    // VOKA_OK and the reading, or the failure's code.
    int next(double& seconds, unsigned& counts) {
        // Sleeping until a schedule rather than for a fixed time keeps the pace at 10 ms despite
        // the time each read takes.
        next_ += reading_interval;
        std::this_thread::sleep_until(next_);
        // More than an interval late, the schedule restarts from now, so missed slots are not read
        // back to back: waking 25 ms late, the next read comes 10 ms after now.
        if (std::chrono::steady_clock::now() > next_ + reading_interval) next_ = std::chrono::steady_clock::now();
        unsigned both[2] = {0, 0};
        // input_ indexes this two-element array, so it must be 0 or 1.
        const int error = voka_read(box_, both);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        counts = both[input_];
        return error;
    }

private:
    voka_box* box_;
    unsigned input_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point next_;
};

int reading_failed(int error) {
    // An interruption counts as a stop only when a stop was asked for; any other failure,
    // including an unasked interruption, is reported as a lost port.
    if (error == VOKA_E_INTERRUPTED && stop_requested) return stopped;
    say("the port was lost: " + advice_or(error));
    return port_lost;
}

// Without a terminal: the point once the input has stayed within one count for a second; after
// an earlier point, only once it has moved more than a count from it first.
int take_when_settled(InputReadings& readings, const TakenPoint* previous, double timeout,
                      TakenPoint& taken) {
    voka::SettlingWindow window;
    // The first point has nothing to move away from.
    bool moved = previous == nullptr;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    while (!stop_requested) {
        double seconds = 0;
        unsigned counts = 0;
        if (const int error = readings.next(seconds, counts); error != VOKA_OK) return reading_failed(error);
        window.add(seconds, counts);
        if (!moved && window.away_from(previous->counts)) moved = true;
        if (moved && window.settled()) {
            taken.counts = window.mean();
            taken.spread = window.spread();
            return written;
        }
        // The deadline is checked after each reading, so a window that settles on the last reading
        // in time is still taken.
        if (std::chrono::steady_clock::now() > deadline) {
            // taken.value was set by the caller before the call.
            say("the point " + voka::calibration_number(taken.value) + " did not settle within " + fixed(timeout, 1) +
                " s (--timeout): " +
                (moved ? "the input never stayed within one count for a second" : "the input never moved from the last point") +
                "; last second: mean " + fixed(window.mean(), 1) + " counts, spread " +
                std::to_string(window.spread()));
            return not_settled;
        }
    }
    // Reached only when a stop request came before the point settled.
    return stopped;
}

// A line typed on the terminal, read as it comes so that the readings go on meanwhile.
class TypedLines {
public:
    // Whether a whole line came within `milliseconds` (-1: until one comes); `ended` at the end
    // of the input.
    bool line(std::string& text, int milliseconds, bool& ended) {
        for (;;) {
            // A line already buffered is handed out before the descriptor is polled again.
            if (const std::size_t end = pending_.find('\n'); end != std::string::npos) {
                text = pending_.substr(0, end);
                // A trailing carriage return is dropped, so CRLF input reads the same as LF.
                if (!text.empty() && text.back() == '\r') text.pop_back();
                pending_.erase(0, end + 1);
                return true;
            }
            pollfd input{standard_input, POLLIN, 0};
            // -1 waits for input indefinitely, and 0 only looks; take_on_terminal uses both.
            const int ready = ::poll(&input, 1, milliseconds);
            // A timeout, a poll error (a signal included) or a stop request returns false with
            // ended left as it was.
            if (ready <= 0 || stop_requested) return false;
            char block[256];
            const ssize_t got = ::read(standard_input, block, sizeof block);
            // End of input and read errors both count as the input ending.
            if (got <= 0) {
                ended = true;
                return false;
            }
            pending_.append(block, static_cast<std::size_t>(got));
        }
    }

private:
    std::string pending_;
};

// On a terminal: each value asked for, then the input shown settling until Enter takes it.
int take_on_terminal(InputReadings& readings, unsigned input, const std::string& unit, std::vector<TakenPoint>& points) {
    TypedLines typed;
    bool ended = false;
    while (!stop_requested && !ended) {
        voka::write_whole(standard_error, "Point " + std::to_string(points.size() + 1) + ": apply a known value to input" +
                                              std::to_string(input) + ", then type it in " + unit +
                                              (points.size() >= 2 ? " (Enter alone ends): " : ": "));
        std::string text;
        if (!typed.line(text, -1, ended)) break;
        TakenPoint point;
        // With fewer than two points, an empty line goes on to the parse like any other text.
        if (text.empty() && points.size() >= 2) return written;
        if (!voka::parse_point_value(text, point.value)) {
            say("not a number, \".\" as the point: '" + text + "'");
            continue;
        }
        voka::SettlingWindow window;
        auto drawn = std::chrono::steady_clock::now();
        for (;;) {
            double seconds = 0;
            unsigned counts = 0;
            if (const int error = readings.next(seconds, counts); error != VOKA_OK) return reading_failed(error);
            window.add(seconds, counts);
            // Redrawn at most every 100 ms; the leading \r overwrites the same terminal line.
            if (std::chrono::steady_clock::now() - drawn >= std::chrono::milliseconds(100)) {
                drawn = std::chrono::steady_clock::now();
                voka::write_whole(standard_error, "\r  input" + std::to_string(input) + ": mean " + fixed(window.mean(), 2) +
                                                      " counts, spread " + std::to_string(window.spread()) +
                                                      " (last second)" + (window.settled() ? ", settled" : ", settling") +
                                                      "; Enter takes it ");
            }
            std::string enter;
            // Any typed line takes the point, not only an empty one, and its text is discarded.
            if (typed.line(enter, 0, ended) || ended || stop_requested) break;
        }
        voka::write_whole(standard_error, "\n");
        // A point being settled when a stop or the end of input comes is not kept.
        if (stop_requested || ended) break;
        point.counts = window.mean();
        point.spread = window.spread();
        points.push_back(point);
    }
    // Input that ends with two or more points held counts as done: three points give written, one
    // gives stopped.
    return stop_requested ? stopped : points.size() >= 2 ? written : stopped;
}

// Six significant digits, what a report needs: a residual of 1e-15 reads 0.
std::string rounded(double number) {
    char text[40];
    // %.6g rounds to six significant digits, so 123.4567 prints 123.457, and anything under 1e-9
    // in size prints 0.
    std::snprintf(text, sizeof text, "%.6g", std::fabs(number) < 1e-9 ? 0.0 : number);
    return text;
}

// The points, the straight line closest to them, each one's distance from it, and one count's
// worth in the unit.
std::string report(unsigned input, const std::string& unit, const std::vector<TakenPoint>& points) {
    const voka::FittedLine line = voka::fitted_line(points);
    std::string text = "input" + std::to_string(input) + " in " + unit + ": " +
                       (points.size() == 2 ? std::string("a line through 2 points")
                                           : "a table of " + std::to_string(points.size()) + " points") + "\n";
    // The sign is written separately so a negative intercept reads "- 3", not "+ -3".
    text += "line closest to the points: " + unit + " = " + rounded(line.slope) + " x counts " +
            (line.intercept < 0 ? "- " : "+ ") + rounded(std::fabs(line.intercept)) + "\n";
    text += "  counts      spread  value       residual from the line\n";
    for (const TakenPoint& point : points) {
        char row[160];
        std::snprintf(row, sizeof row, "  %-10s  %-6u  %-10s  %s\n", fixed(point.counts, 3).c_str(), point.spread,
                      voka::calibration_number(point.value).c_str(),
                      rounded(point.value - (line.slope * point.counts + line.intercept)).c_str());
        text += row;
    }
    // A sorted copy, so the table keeps the order the points were taken in.
    std::vector<TakenPoint> sorted = points;
    std::sort(sorted.begin(), sorted.end(), [](const TakenPoint& a, const TakenPoint& b) { return a.counts < b.counts; });
    double finest = INFINITY;
    double coarsest = 0;
    for (std::size_t i = 1; i < sorted.size(); ++i) {
        // Value per count between neighbours in counts: 0 at 100 counts and 50 at 300 counts give
        // 0.25.
        const double per_count = std::fabs((sorted[i].value - sorted[i - 1].value) / (sorted[i].counts - sorted[i - 1].counts));
        finest = std::min(finest, per_count);
        coarsest = std::max(coarsest, per_count);
    }
    // The range is shown only when the neighbour pairs differ; otherwise one figure.
    text += "resolution: " + rounded(finest) + (coarsest > finest ? " to " + rounded(coarsest) : std::string()) + " " + unit +
            " a count\n";
    return text;
}

// The input's lines into the calibration file, the other input's kept; checked by the library
// before the file is replaced.
int write_calibration(const voka::CalibrateOptions& options, const std::string& unit,
                      const std::vector<TakenPoint>& points) {
    const std::string lines = voka::input_lines(options.input, unit, points);
    // Without --output the lines go to standard output and the report to standard error, so the
    // lines can be redirected alone.
    if (options.output.empty()) {
        voka::write_whole(standard_error, report(options.input, unit, points));
        return voka::write_whole(standard_output, lines) == 0 ? written : output_failed;
    }
    bool exists = false;
    // An output that cannot be opened reads as empty, so its lines are treated as absent.
    const std::string merged = voka::merged_calibration(read_whole(options.output, exists), options.input, lines);
    const std::string temporary = temporary_beside(options.output);
    // The merged text is checked by loading it from the temporary file, which is then the file
    // that replaces the output.
    const std::string problem = library_problem(merged, temporary);
    if (!problem.empty()) {
        std::remove(temporary.c_str());
        voka::write_whole(standard_error, report(options.input, unit, points));
        say("the points make no calibration, nothing written: " + problem.substr(problem.find(": ") + 2));
        return bad_command_line;
    }
    // rename replaces the output with the checked file in one step, so the output never holds a
    // half-written calibration.
    if (std::rename(temporary.c_str(), options.output.c_str()) != 0) {
        say("--output: cannot write '" + options.output + "': " + std::strerror(errno));
        std::remove(temporary.c_str());
        return output_failed;
    }
    // Here the report goes to standard output, since the lines went into the file.
    const std::string kept = exists ? ", the other input's lines kept" : "";
    return voka::write_whole(standard_output, report(options.input, unit, points) + "written to " + options.output +
                                                  kept + "\n") == 0
               ? written
               : output_failed;
}

}  // namespace

int main(int argc, char** argv) {
    voka::CalibrateOptions options;
    std::string error;
    if (!voka::parse_calibrate_options(argc, argv, options, error)) {
        say(error);
        return bad_command_line;
    }
    if (options.help) return voka::write_whole(standard_output, voka::calibrate_usage) == 0 ? written : output_failed;
    if (options.version) return voka::write_whole(standard_output, version_text) == 0 ? written : output_failed;
    // The terminal is asked only when no points were given on the command line.
    const bool on_terminal = options.points.empty() && voka::is_terminal(standard_input);
    if (options.points.empty() && !on_terminal) {
        say("no terminal to ask for the values: give each with --point VALUE, or --points FILE");
        return bad_command_line;
    }
    // No points at all is left to the terminal check above; exactly one is refused here.
    if (options.points.size() == 1) {
        say("--point: one point makes no calibration: give two for a line, more for a table");
        return bad_command_line;
    }
    // The port name is judged by the library before anything else touches it.
    if (voka_check_port(options.port.c_str()) != VOKA_OK) {
        say("--port: " + advice_or(VOKA_E_ARGUMENT) + ": '" + options.port + "'");
        return bad_command_line;
    }
    // The file to be written into is read now: one the library refuses is told before the port.
    if (bool exists = false; !options.output.empty() && (read_whole(options.output, exists), exists)) {
        voka_calibration* existing = nullptr;
        if (voka_calibration_load(&existing, options.output.c_str()) != VOKA_OK) {
            say("--output: " + advice_or(VOKA_E_ARGUMENT));
            return bad_command_line;
        }
        voka_calibration_free(existing);
    }
    // From here on a stop request sets stop_requested, which the prompts and the readings check.
    voka::stop_on_requests(&on_stop_request);
    std::string unit = options.unit;
    if (unit.empty() && on_terminal) {
        voka::write_whole(standard_error, "Unit of the values (degC, kPa, %...): ");
        TypedLines typed;
        bool ended = false;
        // The input ending or a stop request before a unit is typed ends the run as stopped.
        if (!typed.line(unit, -1, ended)) return stopped;
    }
    if (unit.empty()) {
        say("--unit: the values' unit is needed (degC, kPa, %...)");
        return bad_command_line;
    }
    // The unit is checked before the port is taken, so a bad unit never holds the port.
    if (!unit_is_usable(options.input, unit)) return bad_command_line;

    voka_box* box = nullptr;
    if (const int opened = voka_open_waiting(&box, options.port.c_str(), options.wait_milliseconds); opened != VOKA_OK) {
        // An interrupted wait is a stop only when a stop was asked for; otherwise it is reported
        // like any failure to open.
        if (opened == VOKA_E_INTERRUPTED && stop_requested) return stopped;
        say(advice_or(opened));
        return no_port;
    }
    // The same wait is set on the box for the readings that follow.
    voka_set_wait(box, options.wait_milliseconds);
    InputReadings readings(box, options.input);
    std::vector<TakenPoint> points;
    int status = written;
    if (on_terminal) {
        status = take_on_terminal(readings, options.input, unit, points);
    } else {
        for (const double value : options.points) {
            TakenPoint point;
            point.value = value;
            // Each point after the first is passed the one before it, so the input must move away
            // from it before it can settle again.
            status = take_when_settled(readings, points.empty() ? nullptr : &points.back(), options.timeout, point);
            if (status != written) break;
            say("point " + std::to_string(points.size() + 1) + ": " + voka::calibration_number(value) + " " + unit +
                " at " + fixed(point.counts, 3) + " counts (spread " + std::to_string(point.spread) + ")");
            points.push_back(point);
        }
    }
    // A close failure is reported only when everything else succeeded, and it then turns success
    // into port_lost with nothing written.
    if (const int closed = voka_close(box); closed != VOKA_OK && status == written) {
        say("the port could not be given back at the end: " + advice_or(closed));
        status = port_lost;
    }
    if (status == stopped) say("stopped: nothing written");
    if (status != written) return status;
    // The calibration is written only after the port has been given back.
    return write_calibration(options, unit, points);
}
