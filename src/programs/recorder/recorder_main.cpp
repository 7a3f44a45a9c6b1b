// kodrun_voka_record: the box's two inputs at a steady rate, one CSV or TSV line a sample.
#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "kodrun_voka.h"
#include "output_file.h"
#include "recorder_options.h"
#include "recording_metadata.h"
#include "recording_output.h"
#include "sample_columns.h"
#include "sample_format.h"
#include "sampling_priority.h"
#include "stop_requests.h"
#include "summary_text.h"
#include "terminal.h"
#include "whole_write.h"

namespace {

using voka::fixed;

constexpr std::string_view program = "kodrun_voka_record";
constexpr std::string_view version_text = "kodrun_voka_record " VOKA_VERSION "\n";

enum ExitStatus { done = 0, no_port = 1, bad_command_line = 2, port_lost = 3, output_failed = 4, no_trigger = 5 };

constexpr int standard_output = 1;
constexpr int standard_error = 2;

std::atomic<bool> stop_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set in a signal handler");

// The schedule in progress, for the stop request and the syncing thread to stop it (null
// outside it): a stop takes effect within the schedule's wait, at any rate.
std::atomic<voka_schedule*> running_schedule{nullptr};
static_assert(std::atomic<voka_schedule*>::is_always_lock_free, "used in a signal handler");

void stop_schedule() {
    if (voka_schedule* schedule = running_schedule.load()) voka_schedule_stop(schedule);
}

// The output failed in a thread of its own (a sync), or its reader went away: the recording
// stops at once, whatever the rate.
void on_output_failure() {
    stop_schedule();
    voka::wake_sampling_thread();
}

// The schedule is stopped too, so that a request that comes just before a wait for a sample is
// not left until the sample is due.
void on_stop_request() {
    stop_requested = true;
    stop_schedule();
}

// The steady clock is the system's monotonic one: it only paces the output's writes.
std::int64_t monotonic_nanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void say(const std::string& line) { voka::write_whole(standard_error, std::string(program) + ": " + line + "\n"); }

std::string advice_or(int error) {
    char advice[700];
    return voka_advice(advice, sizeof advice) > 0 ? std::string(advice) : std::string(voka_strerror(error));
}

// What the recording holds: the samples that reached the output, their span, and how regular
// they came (missed slots at a steady rate; back to back, where there are no slots, the largest
// gap between two samples and where it was).
struct Progress {
    bool steady = true;
    std::uint64_t samples = 0;
    double first_time = 0;  // below 0 where samples before a trigger were kept
    double last_time = 0;
    unsigned long missed = 0;
    // In whole microseconds as the file has the times, so that the summary and the file agree.
    long long largest_gap = 0;
    long long gap_from = 0;  // the time of the sample before it
    long long last_written = 0;
    bool gap_known = true;

    void add(double time) {
        const long long written = voka::written_microseconds(time);
        if (samples == 0) first_time = time;
        else if (written - last_written > largest_gap) {
            largest_gap = written - last_written;
            gap_from = last_written;
        }
        ++samples;
        last_time = time;
        last_written = written;
    }
    // A failed write kept only the first `whole` samples, the last of them at `time`.
    void cut_to(std::uint64_t whole, double time) {
        if (whole >= samples) return;
        samples = whole;
        last_time = whole > 0 ? time : first_time;
        // The largest gap seen may lie past the cut: the kept samples' own is not known.
        if (gap_from >= voka::written_microseconds(last_time)) gap_known = false;
    }
    double span() const { return last_time - first_time; }
    double rate() const { return samples > 1 && span() > 0 ? static_cast<double>(samples - 1) / span() : 0; }
    std::string regularity() const {
        if (steady) return std::to_string(missed) + " missed slots";
        if (samples < 2) return "no gap";
        return gap_known ? voka::largest_gap_text(largest_gap, gap_from) : "largest gap not known";
    }
    std::string text() const {
        return std::to_string(samples) + " samples, " + fixed(rate(), 1) + " a second, " + regularity();
    }
};

// While a trigger is awaited: what the inputs are doing, in the recording's units.
std::string waiting_text(const std::string& trigger, const voka_sample& latest, const voka::SampleColumns& columns) {
    return "waiting for " + trigger + ": input0 " + columns.reading(0, latest.counts[0]) + ", input1 " +
           columns.reading(1, latest.counts[1]);
}

// The readings written beyond a calibrated input's valid range, for the summary: flagged, since
// they are written as they are.
std::string out_of_range_text(const voka::SampleColumns& columns) {
    std::string text;
    for (unsigned input = 0; input < 2; ++input) {
        if (columns.out_of_range(input) == 0) continue;
        text += (text.empty() ? "" : "; ") + std::string("input") + std::to_string(input) + ": " +
                std::to_string(columns.out_of_range(input)) + " readings outside the calibration's valid range";
    }
    return text;
}

// Redrawn at most ten times a second, on a terminal only. A line is cleared with spaces, which
// every console understands.
class ProgressLine {
public:
    ProgressLine() : shown_(voka::is_terminal(standard_error)) {}
    bool due(std::int64_t now) const { return shown_ && now - last_drawn_ >= 100'000'000; }
    void show(const std::string& text, std::int64_t now) {
        last_drawn_ = now;
        std::string line = "\r" + text;
        if (text.size() < drawn_length_) line.append(drawn_length_ - text.size(), ' ');
        voka::write_whole(standard_error, line);
        drawn_length_ = text.size();
    }
    void end() {
        if (drawn_length_ > 0) voka::write_whole(standard_error, "\r" + std::string(drawn_length_, ' ') + "\r");
    }

private:
    bool shown_;
    std::size_t drawn_length_ = 0;
    std::int64_t last_drawn_ = 0;
};

// A line's time, its first field ("1.234567,700,300"): 0 where there is none.
double time_of(const std::string& line) {
    double time = 0;
    std::from_chars(line.data(), line.data() + line.size(), time, std::chars_format::fixed);
    return time;
}

std::int64_t period_nanoseconds(double rate) { return rate > 0 ? static_cast<std::int64_t>(1e9 / rate) : 0; }

// `began`: whether the first sample was taken (and so the output replaced).
int record(const voka::RecorderOptions& options, voka_box* box, int output_fd, bool& began) {
    voka::RecordingOutput output(output_fd, {.line_interval = period_nanoseconds(options.rate),
                                             .empty_first = !options.output.empty(),
                                             .on_failure = &on_output_failure});
    voka_schedule* schedule = nullptr;
    if (const int error = voka_schedule_start(box, options.rate, &schedule); error != VOKA_OK) {
        // A stop asked for, or the reader gone, while another program kept the port.
        if (error == VOKA_E_INTERRUPTED && (stop_requested || output.reader_gone())) return done;
        say(error == VOKA_E_ARGUMENT ? "--rate: " + advice_or(error) : advice_or(error));
        return error == VOKA_E_ARGUMENT ? bad_command_line : no_port;
    }
    // The schedule knows the end: no sample is taken at or after it, and only the slots before
    // it count as missed.
    if (const int error = voka_schedule_set_end(schedule, options.count, options.duration); error != VOKA_OK) {
        voka_schedule_end(schedule);
        say("--duration: " + std::string(voka_strerror(error)));
        return bad_command_line;
    }
    const bool triggered_start = !options.trigger.empty();
    if (triggered_start) {
        const int error = voka_schedule_set_trigger(schedule, options.counts_trigger.c_str(), options.hysteresis,
                                                    options.pretrigger, options.trigger_timeout);
        if (error != VOKA_OK) {
            voka_schedule_end(schedule);
            // The condition was checked with the command line: what is left is the buffer.
            say(error == VOKA_E_ARGUMENT ? "--pretrigger: " + advice_or(error) : voka_strerror(error));
            return error == VOKA_E_ARGUMENT ? bad_command_line : no_port;
        }
    }
    running_schedule = schedule;
    int status = done;
    Progress progress;
    progress.steady = options.rate > 0;
    ProgressLine line_on_terminal;
    std::string started = triggered_start ? "no trigger came" : "never started";
    // Without a calibration, the columns and their bytes are those of every recording before it.
    const bool calibrated = options.calibration != nullptr;
    voka::SampleColumns columns(options.calibration.get(), options.volts, options.keep_counts);
    const std::string header =
        calibrated ? columns.header(options.format) : std::string(voka::header_line(options.format, options.volts));
    std::uint64_t lines_before_samples = 1;  // the column names
    const auto begin = [&](std::int64_t now, const voka_sample& first) {
        // The recording begins: only now is the output replaced, header first, after the lines
        // that say what it is. Time 0 is the newest sample's moment less its time: the trigger's,
        // or the first (the take returns as soon as it has it).
        began = true;
        std::string lines;
        if (options.metadata) {
            voka_sample latest = first;
            voka_schedule_latest(schedule, &latest);
            const auto time_zero = std::chrono::system_clock::now() -
                                   std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                       std::chrono::duration<double>(latest.time));
            lines = voka::metadata_lines(options, time_zero, first.time, version_text.substr(0, version_text.size() - 1));
        }
        // The lines before the samples, which the summary's count of whole lines leaves out.
        lines_before_samples = static_cast<std::uint64_t>(std::count(lines.begin(), lines.end(), '\n')) + 1;
        if (!output.append(lines + header, now)) status = output_failed;
    };
    // Awaiting a trigger, a file is left as it was until the trigger comes (a run that ends
    // without one leaves it untouched); standard output or a pipe has the header while it waits
    // (but where the metadata lines go first, which say when the trigger came).
    if (triggered_start && !output.replaces_file() && !options.metadata) {
        began = true;
        if (!output.append_at_once(header, monotonic_nanoseconds())) status = output_failed;
    }
    const voka::SamplingPriority priority(options.rate);
    // With --share, how often a program waiting for the port is let in.
    constexpr std::int64_t share_nanoseconds = 10'000'000;
    std::int64_t last_share = monotonic_nanoseconds();
    while (status == done && !stop_requested) {
        if (options.share && monotonic_nanoseconds() - last_share >= share_nanoseconds) {
            last_share = monotonic_nanoseconds();
            if (const int error = voka_share_turn(box, nullptr); error != VOKA_OK) {
                say("the port was lost, recording stopped: " + advice_or(error));
                status = port_lost;
                break;
            }
        }
        voka_sample sample{};
        std::size_t taken = 0;
        const int error = voka_schedule_take(schedule, &sample, 1, &taken);
        if (error == VOKA_E_INTERRUPTED) {
            // A stop signal, or the syncing thread stopping the schedule on a failed sync.
            if (output.failed()) status = output_failed;
            continue;
        }
        if (error == VOKA_E_NO_TRIGGER) {
            status = no_trigger;
            break;
        }
        if (error != VOKA_OK) {
            say("the port was lost, recording stopped: " + advice_or(error));
            status = port_lost;
            break;
        }
        const std::int64_t now = monotonic_nanoseconds();
        if (taken == 0) {
            if (voka_schedule_ended(schedule)) break;
            // A trigger is awaited: the take came back to let the inputs be shown.
            voka_sample latest{};
            if (line_on_terminal.due(now) && voka_schedule_latest(schedule, &latest)) {
                line_on_terminal.show(waiting_text(options.trigger, latest, columns), now);
            }
            continue;
        }
        if (progress.samples == 0) {
            if (!began) begin(now, sample);
            started = (triggered_start ? "triggered " : "started ") + voka::wall_clock_now();
        }
        progress.add(sample.time);
        progress.missed = voka_schedule_missed(schedule);
        voka::SampleLine line;
        if (calibrated) columns.format(sample, options.format, line);
        else voka::format_sample(sample, options.format, options.volts, line);
        if (status == done && !output.append(line.view(), now)) status = output_failed;
        if (line_on_terminal.due(now)) line_on_terminal.show(progress.text(), now);
    }
    progress.missed = voka_schedule_missed(schedule);
    const double sample_seconds = voka_schedule_sample_seconds(schedule);
    line_on_terminal.end();
    // Before the schedule ends: the syncing thread, which may stop it, ends here.
    if (!output.finish()) status = output_failed;
    running_schedule = nullptr;
    // The summary tells what the output holds: the samples whose lines reached it whole.
    const std::uint64_t lines = output.whole_lines();
    progress.cut_to(lines > lines_before_samples ? lines - lines_before_samples : 0, time_of(output.last_whole_line()));
    // A reader that went away ended the recording, as a one-shot program's reader may: no error.
    const bool reader_gone = output.reader_gone();
    if (reader_gone && status == output_failed) status = done;
    const int ended = voka_schedule_end(schedule);
    if (status == output_failed) {
        say(std::string("the output could not be written, recording stopped: ") + std::strerror(output.error()));
    }
    if (ended != VOKA_OK) {
        say("the port could not be given back at the end: " + advice_or(ended));
        if (status == done) status = port_lost;
    }
    say(std::to_string(progress.samples) + " samples in " + fixed(progress.span(), 6) + " s (" +
        fixed(progress.rate(), 1) + " a second), " + progress.regularity() + "; " + started +
        (reader_gone ? "; the reader went away" : ""));
    if (status == no_trigger) {
        say("no trigger came within " + fixed(options.trigger_timeout, 3) + " s (--trigger-timeout): nothing was recorded");
    }
    if (const std::string beyond = out_of_range_text(columns); !beyond.empty()) say(beyond);
    if (options.rate > 0 && progress.missed > 0) {
        say(voka::why_slots_were_missed(options.rate, progress.missed, sample_seconds));
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    voka::use_bytes_as_written();
    voka::RecorderOptions options;
    std::string error;
    if (!voka::parse_recorder_options(argc, argv, options, error)) {
        say(error);
        return bad_command_line;
    }
    if (options.help) return voka::write_whole(standard_output, voka::recorder_usage) == 0 ? done : output_failed;
    if (options.version) return voka::write_whole(standard_output, version_text) == 0 ? done : output_failed;

    voka::stop_on_requests(&on_stop_request);
    voka::OutputFile file;
    if (!options.output.empty() && !file.open(options.output)) {
        say("--output: cannot open '" + options.output + "': " + std::strerror(errno));
        return output_failed;
    }
    voka_box* box = nullptr;
    // The same bound for the open's turn on the port and for the recording's hold of it.
    const int opened = voka_open_waiting(&box, options.port.c_str(), options.wait_milliseconds);
    if (opened == VOKA_OK) voka_set_wait(box, options.wait_milliseconds);
    if (opened != VOKA_OK) {
        file.abandon();
        if (opened == VOKA_E_INTERRUPTED && stop_requested) return done;
        say(opened == VOKA_E_ARGUMENT ? "--port: " + advice_or(opened) + ": '" + options.port + "'" : advice_or(opened));
        return opened == VOKA_E_ARGUMENT ? bad_command_line : no_port;
    }
    bool began = false;
    int status = record(options, box, options.output.empty() ? standard_output : file.fd(), began);
    if (!began) file.abandon();
    if (const int closed = voka_close(box); closed != VOKA_OK) {
        say("the port could not be given back at the end: " + advice_or(closed));
        if (status == done) status = port_lost;
    }
    return status;
}
