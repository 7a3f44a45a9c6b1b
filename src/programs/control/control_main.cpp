// kodrun_voka_control: switches the controlled relays from the inputs as the rules say, one turn
// on the port a sample, and puts the rules' safe state whenever it stops.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include "control_options.h"
#include "control_rules.h"
#include "guardian.h"
#include "kodrun_voka.h"
#include "port_holder.h"
#include "relay_decisions.h"
#include "safe_state.h"
#include "sampling_priority.h"
#include "stop_requests.h"
#include "whole_write.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view program = "kodrun_voka_control";
constexpr std::string_view version_text = "kodrun_voka_control " VOKA_VERSION "\n";

enum ExitStatus { stopped = 0, no_port = 1, bad_command_line = 2, port_lost = 3, input_stale = 7, not_safe = 8 };

constexpr int standard_output = 1;
constexpr int standard_error = 2;
// How often a program waiting for the port is let in (a one-shot run, the view, a recorder with
// --share): where none waits this costs one look on Linux, on Windows a hand-over each time.
constexpr auto share_interval = std::chrono::milliseconds(10);
// The longest sleep between two looks at a stop request.
constexpr auto stop_look = std::chrono::milliseconds(20);

std::atomic<bool> stop_requested{false};
void on_stop_request() { stop_requested = true; }

std::string advice_or(int error) {
    char advice[700];
    return voka_advice(advice, sizeof advice) > 0 ? std::string(advice) : std::string(voka_strerror(error));
}

bool read_file(const std::string& path, std::string& text) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    char block[4096];
    for (std::size_t got = 0; (got = std::fread(block, 1, sizeof block, file)) > 0;) text.append(block, got);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    return !failed;
}

// Now in UTC, ISO 8601 to the millisecond.
std::string utc_now() {
    using namespace std::chrono;
    const auto now = time_point_cast<milliseconds>(system_clock::now());
    const auto day = floor<days>(now);
    const year_month_day date{day};
    const hh_mm_ss<milliseconds> time{now - day};
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
    return text;
}

std::string number_text(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

// Where the controller says what it did: the terminal, and the log file when given.
class Journal {
public:
    bool open(const std::string& path) {
        if (path.empty()) return true;
        file_ = std::fopen(path.c_str(), "ab");
        return file_ != nullptr;
    }
    ~Journal() {
        if (file_ != nullptr) std::fclose(file_);
    }
    void note(const std::string& line) {
        voka::write_whole(standard_output, line + "\n");
        to_file(line);
    }
    void warn(const std::string& line) {
        voka::write_whole(standard_error, std::string(program) + ": " + line + "\n");
        to_file(utc_now() + " " + line);
    }

private:
    void to_file(const std::string& line) {
        if (file_ == nullptr) return;
        std::fputs((line + "\n").c_str(), file_);
        std::fflush(file_);
    }
    std::FILE* file_ = nullptr;
};

std::string switch_line(const voka::RelaySwitch& done, bool dry_run) {
    return utc_now() + " relay " + voka::relay_letter(done.relay) + (done.on ? " on" : " off") + " (" + done.rule +
           ", line " + std::to_string(done.rule_line) + ": input " + std::to_string(done.input) + " at " +
           number_text(done.value) + " " + done.unit + ")" + (dry_run ? " [dry run]" : "");
}

// Every level's unit against the calibration: "" when each can be read, else what is wrong.
std::string unit_problem(const voka::ControlRules& rules, const std::string (&units)[voka::control_input_count]) {
    const auto check = [&](std::size_t line, std::size_t input, const std::string& unit) -> std::string {
        if (unit.empty() || unit == "V" || unit == units[input]) return {};
        return "line " + std::to_string(line) + ": input " + std::to_string(input) + " is not in " + unit +
               (units[input].empty() ? " (no --calibration of it)" : " (its calibration is in " + units[input] + ")");
    };
    for (const voka::TwoLevelRule& rule : rules.two_level) {
        if (std::string problem = check(rule.line, rule.input, rule.low.unit); !problem.empty()) return problem;
    }
    for (const voka::LimitRule& rule : rules.limits) {
        if (std::string problem = check(rule.line, rule.input, rule.level.unit); !problem.empty()) return problem;
    }
    return {};
}

// The safe state on the controlled relays, the others left as they are.
int put_safe_state(voka_box* box, const voka::ControlRules& rules) {
    return voka_change_relays(box, rules.controlled_mask(), rules.safe_mask());
}

class Controller {
public:
    Controller(const voka::ControlOptions& options, const voka::ControlRules& rules, voka_calibration* calibration,
               Journal& journal, voka::Guardian& guardian)
        : options_(options), rules_(rules), calibration_(calibration), journal_(journal), guardian_(guardian) {}

    // The port is held from sample to sample and let go only where another program waits for it
    // (voka_share_turn) or a switch is to be seen by others: a sample costs no turn of its own,
    // and a crossing is answered within the next sample.
    int run(voka_box* box) {
        // A turn never waits past half the stale time, so staleness is seen in time, nor so long
        // that the guardian takes the wait for a hang.
        voka_set_wait(box, static_cast<unsigned>(std::min(rules_.stale_seconds * 500, 250.0)));
        unsigned latch = 0;
        if (const int error = voka_relays(box, &latch); error != VOKA_OK) return lost(box, error);
        const Clock::time_point start = Clock::now();
        voka::RelayDecisions decisions(rules_, latch, 0);
        const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1 / options_.rate));
        const voka::SamplingPriority priority(options_.rate);
        Clock::time_point last_good = start;
        Clock::time_point next = start;
        Clock::time_point last_share = start;
        while (!stop_requested) {
            unsigned counts[2] = {0, 0};
            int error = take_hold(box);
            if (error == VOKA_OK) error = voka_read(box, counts);
            const Clock::time_point now = Clock::now();
            const double seconds = std::chrono::duration<double>(now - start).count();
            if (error == VOKA_OK) {
                last_good = now;
                const std::vector<voka::RelaySwitch> switches = decisions.decide(readings(counts), seconds);
                if (!switches.empty() && !switch_relays(box, switches)) {
                    summary(decisions, seconds);
                    return lost(box, last_error_);
                }
                for (const voka::RelaySwitch& done : switches) journal_.note(switch_line(done, options_.dry_run));
            } else if (error != VOKA_E_BUSY && error != VOKA_E_INTERRUPTED) {
                summary(decisions, seconds);
                return lost(box, error);
            } else if (std::chrono::duration<double>(now - last_good).count() > rules_.stale_seconds) {
                journal_.warn("input stale: no good sample for " + number_text(rules_.stale_seconds) +
                              " s: " + advice_or(error) + holder_text(box));
                summary(decisions, seconds);
                return stale(box);
            }
            guardian_.beat();
            if (held_ && now - last_share >= share_interval) {
                last_share = now;
                if (const int shared = voka_share_turn(box, nullptr); shared != VOKA_OK) {
                    held_ = false;
                    if (shared != VOKA_E_BUSY && shared != VOKA_E_INTERRUPTED) {
                        summary(decisions, seconds);
                        return lost(box, shared);
                    }
                }
            }
            next += period;
            if (next < Clock::now()) next = Clock::now();
            while (!stop_requested && Clock::now() < next) {
                guardian_.beat();
                std::this_thread::sleep_for(std::min<Clock::duration>(next - Clock::now(), stop_look));
            }
        }
        summary(decisions, std::chrono::duration<double>(Clock::now() - start).count());
        if (options_.dry_run) return let_go(box) == VOKA_OK ? stopped : port_lost;
        int error = put_safe_state_beating(box, Clock::now() + std::chrono::milliseconds(options_.wait_milliseconds));
        // Let go here, where a simulated box's write-back of the safe state can fail and be said.
        if (error == VOKA_OK) error = let_go(box);
        if (error != VOKA_OK) {
            journal_.warn("the safe state could not be put: " + advice_or(error));
            return not_safe;
        }
        journal_.note(utc_now() + " stopped: the safe state put");
        return stopped;
    }

private:
    voka::InputReadings readings(const unsigned (&counts)[2]) const {
        voka::InputReadings readings{};
        for (std::size_t input = 0; input < voka::control_input_count; ++input) {
            voka::InputReading& reading = readings[input];
            reading.counts = counts[input];
            reading.volts = voka_volts(counts[input]);
            if (calibration_ != nullptr) {
                char unit[VOKA_UNIT_SIZE] = "";
                double value = 0;
                voka_calibration_unit(calibration_, static_cast<unsigned>(input), unit, sizeof unit);
                if (unit[0] != '\0' && voka_calibration_value(calibration_, static_cast<unsigned>(input),
                                                              counts[input], &value, nullptr) == VOKA_OK) {
                    reading.unit = unit;
                    reading.calibrated = value;
                }
            }
        }
        return readings;
    }

    // Who keeps the port from the controller, where the system says: "; held by NAME (process N)".
    static std::string holder_text(const voka_box* box) {
        const std::optional<voka::PortHolder> holder = voka::port_holder(box);
        if (!holder) return {};
        return "; held by " + holder->name + " (process " + std::to_string(holder->process) + ")";
    }

    bool switch_relays(voka_box* box, const std::vector<voka::RelaySwitch>& switches) {
        if (options_.dry_run) return true;
        unsigned which = 0;
        unsigned mask = 0;
        for (const voka::RelaySwitch& done : switches) {
            which |= 1u << done.relay;
            if (done.on) mask |= 1u << done.relay;
        }
        last_error_ = voka_change_relays(box, which, mask);
        if (last_error_ != VOKA_OK || !held_) return last_error_ == VOKA_OK;
        // Let go and taken again, so that whoever looks at the port next (a simulated box's state
        // file, above all) sees the switch now rather than at the next hand-over.
        last_error_ = let_go(box);
        if (last_error_ == VOKA_OK && take_hold(box) == VOKA_E_SIMULATOR) last_error_ = VOKA_E_SIMULATOR;
        return last_error_ == VOKA_OK;
    }

    // The port held again where it was let go; VOKA_E_BUSY while another keeps it.
    int take_hold(voka_box* box) {
        if (held_) return VOKA_OK;
        const int error = voka_hold(box);
        held_ = error == VOKA_OK;
        return error;
    }

    int let_go(voka_box* box) {
        if (!held_) return VOKA_OK;
        held_ = false;
        return voka_release(box);
    }

    void summary(const voka::RelayDecisions& decisions, double seconds) {
        for (std::size_t relay = 0; relay < voka::control_relay_count; ++relay) {
            if (!rules_.relays[relay].controlled) continue;
            journal_.note(utc_now() + " relay " + voka::relay_letter(relay) + ": " +
                          std::to_string(decisions.switch_count(relay)) + " switches, on " +
                          number_text(decisions.seconds_on(relay, seconds)) + " s of " + number_text(seconds) + " s");
        }
    }

    int lost(voka_box* box, int error) {
        journal_.warn("the port was lost: " + advice_or(error));
        if (options_.dry_run) return port_lost;
        // A fresh box puts the safe state: this one may hold the port, which it lets go first.
        let_go(box);
        // As soon as the port can be reached again, tried for at most 10 s.
        const bool safe = voka::put_safe_state_afresh(options_.port, rules_.controlled_mask(), rules_.safe_mask(),
                                                      std::chrono::seconds(10), [this] { guardian_.beat(); });
        journal_.warn(safe ? "the safe state put once the port was back" : "the safe state could not be put");
        return port_lost;
    }

    // The safe state tried in short turns until `end`, the guardian told between them that the
    // controller lives.
    int put_safe_state_beating(voka_box* box, Clock::time_point end) {
        voka_set_wait(box, 250);
        int error = VOKA_OK;
        do {
            guardian_.beat();
            error = put_safe_state(box, rules_);
        } while (error == VOKA_E_BUSY && Clock::now() < end);
        return error;
    }

    int stale(voka_box* box) {
        if (options_.dry_run) return input_stale;
        // As soon as the port can be reached: tried until it is, or until a stop request.
        while (put_safe_state_beating(box, Clock::now()) != VOKA_OK) {
            if (stop_requested) {
                journal_.warn("the safe state could not be put");
                return not_safe;
            }
        }
        journal_.warn("the safe state put");
        return input_stale;
    }

    const voka::ControlOptions& options_;
    const voka::ControlRules& rules_;
    voka_calibration* calibration_;
    Journal& journal_;
    voka::Guardian& guardian_;
    int last_error_ = VOKA_OK;
    bool held_ = false;
};

int start(const voka::ControlOptions& options) {
    Journal journal;
    const auto refuse = [&](const std::string& line, int status) {
        voka::write_whole(standard_error, std::string(program) + ": " + line + "\n");
        return status;
    };
    std::string text;
    if (!read_file(options.rules, text)) return refuse("cannot read the rules file " + options.rules, bad_command_line);
    const voka::RulesReading reading = voka::read_control_rules(text);
    if (!reading.rules) return refuse(options.rules + " " + reading.error, bad_command_line);
    const voka::ControlRules& rules = *reading.rules;

    voka_calibration* calibration = nullptr;
    std::string units[voka::control_input_count];
    if (!options.calibration.empty()) {
        if (const int error = voka_calibration_load(&calibration, options.calibration.c_str()); error != VOKA_OK) {
            return refuse(advice_or(error), bad_command_line);
        }
        for (unsigned input = 0; input < voka::control_input_count; ++input) {
            char unit[VOKA_UNIT_SIZE] = "";
            voka_calibration_unit(calibration, input, unit, sizeof unit);
            units[input] = unit;
        }
    }
    struct Freed {
        voka_calibration* calibration;
        ~Freed() { voka_calibration_free(calibration); }
    } freed{calibration};
    if (const std::string problem = unit_problem(rules, units); !problem.empty()) {
        return refuse(options.rules + " " + problem, bad_command_line);
    }
    if (!journal.open(options.log)) return refuse("cannot open the log " + options.log, bad_command_line);

    voka::stop_on_requests(on_stop_request);
    // Started before the port is opened, so that it shares nothing of the box with the controller.
    voka::Guardian guardian;
    if (!options.dry_run && !options.apply_safe_state && !guardian.start(options.port, rules)) {
        journal.warn("no guardian: a controller killed outright leaves the relays as they are");
    }
    struct Dismissed {
        voka::Guardian& guardian;
        ~Dismissed() { guardian.dismiss(); }
    } dismissed{guardian};
    voka_box* box = nullptr;
    if (const int error = voka_open_waiting(&box, options.port.c_str(), options.wait_milliseconds); error != VOKA_OK) {
        return refuse(advice_or(error), error == VOKA_E_ARGUMENT ? bad_command_line : no_port);
    }
    guardian.beat();
    if (options.apply_safe_state) {
        const int error = put_safe_state(box, rules);
        voka_close(box);
        if (error != VOKA_OK) return refuse("the safe state could not be put: " + advice_or(error), not_safe);
        return stopped;
    }
    Controller controller(options, rules, calibration, journal, guardian);
    const int status = controller.run(box);
    voka_close(box);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    voka::run_if_guardian(argc, argv);
    voka::ControlOptions options;
    std::string error;
    if (!voka::parse_control_options(argc, argv, options, error)) {
        voka::write_whole(standard_error, std::string(program) + ": " + error + "\n" +
                                              "Try 'kodrun_voka_control --help'.\n");
        return bad_command_line;
    }
    if (options.help) return voka::write_whole(standard_output, voka::control_usage) == 0 ? 0 : 1;
    if (options.version) return voka::write_whole(standard_output, version_text) == 0 ? 0 : 1;
    return start(options);
}
