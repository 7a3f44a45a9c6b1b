// kodrun_voka_record: the box's two inputs at a steady rate, one CSV or TSV line a sample.
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "kodrun_voka.h"
#include "platform/monotonic_clock.h"
#include "platform/write_all.h"
#include "recorder/recorder_options.h"
#include "recorder/recording_output.h"
#include "recorder/sample_format.h"

namespace {

constexpr std::string_view program = "kodrun_voka_record";
constexpr std::string_view version_text = "kodrun_voka_record 1.0.0\n";

// main's exit status: record returns done, no_port, port_lost or output_failed, and main adds
// bad_command_line for bad options or a rejected port name.
enum ExitStatus { done = 0, no_port = 1, bad_command_line = 2, port_lost = 3, output_failed = 4 };

// Set only by the signal handler and read by the sampling loop before each sample; sig_atomic_t
// makes the store from the handler well defined.
volatile std::sig_atomic_t stop_requested = 0;

void on_stop_signal(int) { stop_requested = 1; }

// No SA_RESTART: a wait for the next sample ends at once.
void stop_on_signals() {
    // Value-initialised, so no flags are set; SIGINT and SIGTERM both only raise stop_requested,
    // and the recording then ends and is summarised as usual.
    struct sigaction action {};
    action.sa_handler = &on_stop_signal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void say(const std::string& line) { voka::write_all(STDERR_FILENO, std::string(program) + ": " + line + "\n"); }

// A positive return from voka_advice is taken as advice text in the buffer; otherwise the error
// code is turned into text by voka_strerror.
std::string advice_or(int error) {
    char advice[700];
    return voka_advice(advice, sizeof advice) > 0 ? std::string(advice) : std::string(voka_strerror(error));
}

// The wall-clock time in ISO 8601 with the local offset: 2026-12-12T14:05:09+0100.
std::string wall_clock_now() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
    return text;
}

std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

struct Progress {
    std::uint64_t samples = 0;
    double last_time = 0;
    unsigned long missed = 0;

    // Intervals over elapsed time: 101 samples with the last at 1.0 s give 100 a second; zero with
    // fewer than two samples or no elapsed time, so nothing divides by zero.
    double rate() const { return samples > 1 && last_time > 0 ? static_cast<double>(samples - 1) / last_time : 0; }
    std::string text() const {
        return std::to_string(samples) + " samples, " + fixed(rate(), 1) + " a second, " + std::to_string(missed) +
               " missed slots";
    }
};

// Redrawn at most ten times a second, on a terminal only.
class ProgressLine {
public:
    ProgressLine() : shown_(::isatty(STDERR_FILENO) == 1) {}
    void update(const Progress& progress, std::int64_t now) {
        if (!shown_ || now - last_drawn_ < 100'000'000) return;
        last_drawn_ = now;
        // The carriage return redraws over the same line, and ESC [K erases whatever a longer
        // earlier text left to its right.
        voka::write_all(STDERR_FILENO, "\r" + progress.text() + "\x1B[K");
        drawn_ = true;
    }
    void end() {
        if (drawn_) voka::write_all(STDERR_FILENO, "\r\x1B[K");
    }

private:
    bool shown_;
    bool drawn_ = false;
    std::int64_t last_drawn_ = 0;
};

int record(const voka::RecorderOptions& options, voka_box* box, int output_fd) {
    // Only a file named by --output is made durable by RecordingOutput's syncing thread; standard
    // output is not.
    voka::RecordingOutput output(output_fd, output_fd != STDOUT_FILENO);
    const std::string started = wall_clock_now();
    voka_schedule* schedule = nullptr;
    if (const int error = voka_schedule_start(box, options.rate, &schedule); error != VOKA_OK) {
        say(advice_or(error));
        return no_port;
    }
    int status = done;
    Progress progress;
    ProgressLine line_on_terminal;
    std::int64_t first = 0;
    const std::string_view header = voka::header_line(options.format, options.volts);
    if (!output.append(header, voka::monotonic_nanoseconds())) status = output_failed;
    while (status == done && !stop_requested) {
        if (options.count > 0 && progress.samples >= options.count) break;
        // With a rate, the next slot's time is (samples + missed) / rate: at 100 a second with
        // --duration 2, 180 samples and 20 missed put it at 2.0 s, so the loop stops after 200
        // slots. Without a rate, the time elapsed since the first sample is used.
        if (options.duration > 0 && progress.samples > 0) {
            // The first slot at or after the end is not taken.
            const double next_slot = options.rate > 0
                                         ? static_cast<double>(progress.samples + progress.missed) / options.rate
                                         : static_cast<double>(voka::monotonic_nanoseconds() - first) / 1e9;
            if (next_slot >= options.duration) break;
        }
        voka_sample sample{};
        const int error = voka_schedule_take(schedule, &sample, 1, nullptr);
        // A signal ended the wait: the loop goes back to check stop_requested instead of treating
        // it as a lost port.
        if (error == VOKA_E_INTERRUPTED) continue;
        if (error != VOKA_OK) {
            say("the port was lost, recording stopped: " + advice_or(error));
            status = port_lost;
            break;
        }
        const std::int64_t now = voka::monotonic_nanoseconds();
        const unsigned long missed = voka_schedule_missed(schedule);
        if (options.duration > 0 && options.rate > 0) {
            // A sample taken late may fill a slot at or after the end: that slot is not recorded,
            // and only the slots before the end count as missed.
            const auto slots_before_end = static_cast<std::uint64_t>(std::ceil(options.duration * options.rate - 1e-9));
            if (progress.samples + missed >= slots_before_end) {
                // E.g. 15 slots, 12 samples recorded and a cumulative missed count of 4: this
                // sample is dropped and missed becomes 3.
                progress.missed = static_cast<unsigned long>(slots_before_end - progress.samples);
                break;
            }
        }
        if (progress.samples == 0) first = now;
        ++progress.samples;
        progress.last_time = sample.time;
        progress.missed = missed;
        voka::SampleLine line;
        voka::format_sample(sample, options.format, options.volts, line);
        if (!output.append(line.view(), now)) status = output_failed;
        line_on_terminal.update(progress, now);
    }
    // When the end came from the clamp above, missed is already settled; otherwise the schedule's
    // final count is read before it ends.
    if (!(options.duration > 0 && options.rate > 0)) progress.missed = voka_schedule_missed(schedule);
    voka_schedule_end(schedule);
    line_on_terminal.end();
    // finish flushes and syncs even after a failure elsewhere; an earlier output_failed stays, and
    // a failure here replaces done or port_lost.
    if (!output.finish() && status != output_failed) status = output_failed;
    if (status == output_failed) {
        say(std::string("the output could not be written, recording stopped: ") + std::strerror(output.error()));
    }
    say(std::to_string(progress.samples) + " samples in " + fixed(progress.last_time, 6) + " s (" +
        fixed(progress.rate(), 1) + " a second), " + std::to_string(progress.missed) + " missed slots; started " +
        started);
    if (options.rate > 0 && progress.missed > 0) {
        say("the port could not keep up with " + fixed(options.rate, 1) + " samples a second");
    }
    return status;
}

// An existing file is opened without O_CREAT: in a sticky folder (/tmp) under Debian's
// fs.protected_regular, an O_CREAT open of another user's file fails, root's included.
int open_replacing(const char* path) {
    // Truncates an existing file first, then creates one exclusively; if another process creates
    // it between the two (EEXIST) the loop tries once more, and gives -1 after two rounds. Other
    // errors return at once with errno set.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int existing = ::open(path, O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY);
        if (existing >= 0 || errno != ENOENT) return existing;
        const int created = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (created >= 0 || errno != EEXIST) return created;
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    voka::RecorderOptions options;
    std::string error;
    if (!voka::parse_recorder_options(argc, argv, options, error)) {
        say(error);
        return bad_command_line;
    }
    if (options.help) return voka::write_all(STDOUT_FILENO, voka::recorder_usage) == 0 ? done : output_failed;
    if (options.version) return voka::write_all(STDOUT_FILENO, version_text) == 0 ? done : output_failed;

    // Ignored so that a reader closing a pipe makes the write fail with EPIPE, which ends the
    // recording as an output failure, instead of killing the process.
    signal(SIGPIPE, SIG_IGN);
    stop_on_signals();
    voka_box* box = nullptr;
    if (const int opened = voka_open(&box, options.port.c_str()); opened != VOKA_OK) {
        say(opened == VOKA_E_ARGUMENT ? "--port: not a port name: '" + options.port + "'" : advice_or(opened));
        return opened == VOKA_E_ARGUMENT ? bad_command_line : no_port;
    }
    int output_fd = STDOUT_FILENO;
    if (!options.output.empty()) {
        output_fd = open_replacing(options.output.c_str());
        if (output_fd < 0) {
            say("--output: cannot open '" + options.output + "': " + std::strerror(errno));
            voka_close(box);
            return output_failed;
        }
    }
    // record's RecordingOutput is destroyed, joining its syncing thread, before the descriptor is
    // closed here.
    const int status = record(options, box, output_fd);
    if (output_fd != STDOUT_FILENO) ::close(output_fd);
    voka_close(box);
    return status;
}
