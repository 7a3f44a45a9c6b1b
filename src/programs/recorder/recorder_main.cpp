// kodrun_voka_record: the box's two inputs at a steady rate, one CSV or TSV line a sample.
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "kodrun_voka.h"
#include "output_file.h"
#include "recorder_options.h"
#include "recording_output.h"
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

struct Progress {
    std::uint64_t samples = 0;
    double first_time = 0;  // below 0 where samples before a trigger were kept
    double last_time = 0;
    unsigned long missed = 0;

    double span() const { return last_time - first_time; }
    double rate() const { return samples > 1 && span() > 0 ? static_cast<double>(samples - 1) / span() : 0; }
    std::string text() const {
        return std::to_string(samples) + " samples, " + fixed(rate(), 1) + " a second, " + std::to_string(missed) +
               " missed slots";
    }
};

// While a trigger is awaited: what the inputs are doing, in the recording's unit.
std::string waiting_text(const std::string& trigger, const voka_sample& latest, bool volts) {
    const auto value = [&](unsigned counts) {
        return volts ? fixed(voka_volts(counts), 3) + " V" : std::to_string(counts);
    };
    return "waiting for " + trigger + ": input0 " + value(latest.counts[0]) + ", input1 " + value(latest.counts[1]);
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

std::int64_t period_nanoseconds(double rate) { return rate > 0 ? static_cast<std::int64_t>(1e9 / rate) : 0; }

// `began`: whether the first sample was taken (and so the output replaced).
int record(const voka::RecorderOptions& options, voka_box* box, int output_fd, bool& began) {
    voka::RecordingOutput output(output_fd, {.line_interval = period_nanoseconds(options.rate),
                                             .empty_first = !options.output.empty(),
                                             .on_failure = &stop_schedule});
    voka_schedule* schedule = nullptr;
    if (const int error = voka_schedule_start(box, options.rate, &schedule); error != VOKA_OK) {
        if (error == VOKA_E_INTERRUPTED && stop_requested) return done;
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
        const int error = voka_schedule_set_trigger(schedule, options.trigger.c_str(), options.hysteresis,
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
    ProgressLine line_on_terminal;
    std::string started = triggered_start ? "no trigger came" : "never started";
    const std::string_view header = voka::header_line(options.format, options.volts);
    const auto begin = [&](std::int64_t now) {
        // The recording begins: only now is the output replaced, header first.
        began = true;
        if (!output.append(header, now)) status = output_failed;
    };
    // Awaiting a trigger, the recording has begun: the port is had and its samples are watched,
    // and a run that ends without one leaves a recording with no sample. The header is out while
    // it waits.
    if (triggered_start) {
        began = true;
        if (!output.append_at_once(header, monotonic_nanoseconds())) status = output_failed;
    }
    const voka::SamplingPriority priority(options.rate);
    while (status == done && !stop_requested) {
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
                line_on_terminal.show(waiting_text(options.trigger, latest, options.volts), now);
            }
            continue;
        }
        if (progress.samples == 0) {
            if (!began) begin(now);
            started = (triggered_start ? "triggered " : "started ") + voka::wall_clock_now();
            progress.first_time = sample.time;
        }
        ++progress.samples;
        progress.last_time = sample.time;
        progress.missed = voka_schedule_missed(schedule);
        voka::SampleLine line;
        voka::format_sample(sample, options.format, options.volts, line);
        if (status == done && !output.append(line.view(), now)) status = output_failed;
        if (line_on_terminal.due(now)) line_on_terminal.show(progress.text(), now);
    }
    progress.missed = voka_schedule_missed(schedule);
    const double sample_seconds = voka_schedule_sample_seconds(schedule);
    line_on_terminal.end();
    // Before the schedule ends: the syncing thread, which may stop it, ends here.
    if (!output.finish()) status = output_failed;
    running_schedule = nullptr;
    const int ended = voka_schedule_end(schedule);
    if (status == output_failed) {
        say(std::string("the output could not be written, recording stopped: ") + std::strerror(output.error()));
    }
    if (ended != VOKA_OK) {
        say("the port could not be given back at the end: " + advice_or(ended));
        if (status == done) status = port_lost;
    }
    say(std::to_string(progress.samples) + " samples in " + fixed(progress.span(), 6) + " s (" +
        fixed(progress.rate(), 1) + " a second), " + std::to_string(progress.missed) + " missed slots; " + started);
    if (status == no_trigger) {
        say("no trigger came within " + fixed(options.trigger_timeout, 3) + " s (--trigger-timeout): the recording is empty");
    }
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
    if (const int opened = voka_open(&box, options.port.c_str()); opened != VOKA_OK) {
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
