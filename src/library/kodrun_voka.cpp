// The C interface: a box is a Box (the line protocol) over a port taken in turns.
#include "kodrun_voka.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "interface/box.h"
#include "interface/volts.h"
#include "library/hardware_port_opening.h"
#include "library/kept_samples.h"
#include "library/port_name.h"
#include "library/sample_wait.h"
#include "library/sampling_schedule.h"
#include "library/simulated_shared_port.h"
#include "library/trigger_condition.h"
#include "port/monotonic_clock.h"

struct voka_box {
    std::string state_path;  // the simulated box's state file, which its port refers to
    std::unique_ptr<voka::SharedPort> port;
    std::optional<voka::Box> link;  // built on the port once it exists
    bool held = false;
    unsigned wait_milliseconds = VOKA_DEFAULT_WAIT_MILLISECONDS;
    voka_schedule* schedules = nullptr;  // those not yet ended, which closing the box ends
};

struct voka_schedule {
    voka_schedule(voka_box* of_box, bool took_the_hold, double samples_a_second)
        : box(of_box), took_hold(took_the_hold), rate(samples_a_second) {}

    voka_box* box;  // null once the box was closed under it
    bool took_hold;
    double rate;
    // Slots from the first sample on.
    std::optional<voka::SamplingSchedule> slots;
    // Time 0 of the samples handed out, on the monotonic clock: the first sample's, or the
    // trigger's.
    std::int64_t zero = 0;
    // The end, from time 0: a count of samples (0: none), and nanoseconds before which every
    // sample is taken (none: the largest time).
    std::size_t count_limit = 0;
    std::int64_t end_after = std::numeric_limits<std::int64_t>::max();
    std::uint64_t end_slot = std::numeric_limits<std::uint64_t>::max();
    std::size_t taken = 0;  // from time 0 on
    bool ended = false;
    // A trigger awaited: until it comes nothing is handed out, and the last samples wait in
    // `kept` (with the trigger's own once it came, until handed out).
    std::optional<voka::TriggerWatch> trigger;
    bool triggered = true;
    bool timed_out = false;
    std::int64_t trigger_timeout = std::numeric_limits<std::int64_t>::max();  // from the first sample
    std::size_t pretrigger_count = 0;
    voka::KeptSamples kept;
    std::uint64_t missed_at_last = 0;    // the slots' missed count after the last sample
    std::uint64_t missed_before_zero = 0;  // slots missed before the recording's first sample
    std::int64_t last_time = 0;          // the last sample's, monotonic
    std::uint16_t last_counts[2] = {0, 0};
    // Set from a signal handler or another thread.
    std::atomic<bool> stop_asked{false};
    // What the samples' conversions took, at a steady rate (back to back the times tell).
    std::int64_t converting = 0;
    std::size_t reads = 0;
    voka_schedule* next_of_box = nullptr;
};
static_assert(std::atomic<bool>::is_always_lock_free, "voka_schedule_stop must be async-signal-safe");

namespace {

constexpr std::uint16_t simulated_base = 0x378;
constexpr unsigned relay_mask = 0x0F;
// A wait for a slot wakes this often, to see a stop asked for by voka_schedule_stop.

thread_local voka::AdviceText last_advice;

struct ErrorCode {
    int code;
    const char* name;
    const char* text;
};

constexpr ErrorCode error_codes[] = {
    {VOKA_OK, "VOKA_OK", "success"},
    {VOKA_E_ARGUMENT, "VOKA_E_ARGUMENT", "invalid argument"},
    {VOKA_E_NO_MEMORY, "VOKA_E_NO_MEMORY", "out of memory"},
    {VOKA_E_REFUSED, "VOKA_E_REFUSED", "no access to the parallel port"},
    {VOKA_E_BUSY, "VOKA_E_BUSY", "the parallel port is busy"},
    {VOKA_E_LOST, "VOKA_E_LOST", "the parallel port was lost"},
    {VOKA_E_THREAD, "VOKA_E_THREAD", "this thread may not drive the parallel port"},
    {VOKA_E_SIMULATOR, "VOKA_E_SIMULATOR", "the simulated box's state file cannot be used"},
    {VOKA_E_NOT_HELD, "VOKA_E_NOT_HELD", "the port was not held"},
    {VOKA_E_INTERRUPTED, "VOKA_E_INTERRUPTED", "interrupted by a signal"},
    {VOKA_E_NO_TRIGGER, "VOKA_E_NO_TRIGGER", "no trigger came in time"},
};

// `text` into a caller's buffer, NUL-terminated and cut to fit.
void copy_cut(std::string_view text, char* buffer, std::size_t size) {
    if (buffer == nullptr || size == 0) return;
    const std::size_t count = text.size() < size ? text.size() : size - 1;
    std::memcpy(buffer, text.data(), count);
    buffer[count] = '\0';
}

const ErrorCode* find_code(int error) {
    for (const ErrorCode& code : error_codes) {
        if (code.code == error) return &code;
    }
    return nullptr;
}

int failed(const voka::SharedPort& port, int error) {
    last_advice = {};
    port.advise(last_advice);
    return error;
}

// `operation` within a turn on the port (unless the box holds it), then whether it held.
template <class Operation>
int in_turn(voka_box* box, Operation operation) {
    if (box == nullptr) return VOKA_E_ARGUMENT;
    if (const int error = box->port->check_thread(); error != VOKA_OK) return error;
    if (!box->held) {
        if (const int error = box->port->take_turn(box->wait_milliseconds); error != VOKA_OK) {
            return failed(*box->port, error);
        }
    }
    operation(*box->link);
    int result = box->port->lost() ? failed(*box->port, VOKA_E_LOST) : VOKA_OK;
    if (!box->held) {
        const int ended = box->port->end_turn();
        if (ended != VOKA_OK && result == VOKA_OK) result = failed(*box->port, ended);
    }
    return result;
}

// The box and its port, opened but not started; null with `error` set when that fails.
std::unique_ptr<voka_box> make_box(const voka::PortName& name, int& error) {
    std::unique_ptr<voka_box> box(new (std::nothrow) voka_box);
    if (box == nullptr) {
        error = VOKA_E_NO_MEMORY;
        return nullptr;
    }
    try {
        if (name.kind == voka::PortName::Kind::simulated) {
            box->state_path = name.path;
            box->port = std::make_unique<voka::SimulatedSharedPort>(box->state_path);
            box->link.emplace(*box->port, simulated_base);
        } else {
            std::unique_ptr<voka::SharedPort> hardware;
            error = voka::open_hardware_port(name, hardware);
            if (error != VOKA_OK) {
                if (hardware != nullptr) failed(*hardware, error);
                return nullptr;
            }
            box->link.emplace(*hardware, hardware->port_base());
            box->port = std::move(hardware);
        }
    } catch (const std::bad_alloc&) {
        error = VOKA_E_NO_MEMORY;
        return nullptr;
    }
    error = VOKA_OK;
    return box;
}

// Whether a sample taken `since_first` nanoseconds after the first falls at or after the end,
// also as its time is written: to the microsecond.
bool at_or_after_end(std::int64_t since_first, std::int64_t end_after) {
    return since_first >= end_after || (since_first + 500) / 1000 * 1000 >= end_after;
}

// Seconds as nanoseconds of the clock; 0, and beyond a century or so, as none (the largest time).
std::int64_t nanoseconds_or_none(double seconds) {
    const double nanoseconds = seconds * 1e9;
    return seconds > 0 && nanoseconds < 4e18 ? static_cast<std::int64_t>(std::llround(nanoseconds))
                                             : std::numeric_limits<std::int64_t>::max();
}

// Whether a trigger awaited has not come by `time` (monotonic): its wait is over for good.
bool trigger_timed_out(voka_schedule& schedule, std::int64_t time) {
    if (schedule.triggered || time - schedule.slots->start() < schedule.trigger_timeout) return false;
    schedule.timed_out = true;
    return true;
}

// A time from time 0 in seconds, to the microsecond (halves away from 0, either side of it).
double seconds_to_microsecond(std::int64_t since_zero) {
    const std::int64_t microseconds = since_zero >= 0 ? (since_zero + 500) / 1000 : -((-since_zero + 500) / 1000);
    return static_cast<double>(microseconds) / 1e6;
}

// The first slot at or after the end, which is counted from time 0.
void place_end(voka_schedule& schedule) {
    constexpr std::int64_t no_end = std::numeric_limits<std::int64_t>::max();
    if (!schedule.slots || schedule.rate <= 0 || !schedule.triggered) {
        schedule.end_slot = std::numeric_limits<std::uint64_t>::max();
        return;
    }
    const std::int64_t zero_after_start = schedule.zero - schedule.slots->start();
    const std::int64_t after_start =
        schedule.end_after > no_end - zero_after_start ? no_end : zero_after_start + schedule.end_after;
    schedule.end_slot = schedule.slots->first_slot_at_or_after(after_start);
}

// The trigger came with the sample just kept: time 0 is its time, and what was kept before it
// is handed out first.
void trigger_now(voka_schedule& schedule, std::int64_t now) {
    schedule.triggered = true;
    schedule.zero = now;
    schedule.missed_before_zero = schedule.slots->missed() - schedule.kept.missed_among();
    place_end(schedule);
}

int set_problem(std::string_view problem) {
    last_advice = {};
    last_advice.append(problem);
    return VOKA_E_ARGUMENT;
}

}  // namespace

extern "C" {

int voka_open(voka_box** box, const char* port) { return voka_open_waiting(box, port, VOKA_DEFAULT_WAIT_MILLISECONDS); }

int voka_open_waiting(voka_box** box, const char* port, unsigned wait_milliseconds) {
    if (box == nullptr) return VOKA_E_ARGUMENT;
    *box = nullptr;
    voka::PortName name;
    if (port == nullptr || !voka::parse_port_name(port, name)) return VOKA_E_ARGUMENT;
    int error = VOKA_OK;
    // A box that fails to open gives back all it took as it goes.
    std::unique_ptr<voka_box> opened = make_box(name, error);
    if (opened == nullptr) return error;
    opened->wait_milliseconds = wait_milliseconds;
    // The lines idle, as every run of the programs leaves them at its start.
    error = in_turn(opened.get(), [](voka::Box& link) { static_cast<void>(link.interface_init()); });
    if (error != VOKA_OK) return error;
    opened->wait_milliseconds = VOKA_DEFAULT_WAIT_MILLISECONDS;
    *box = opened.release();
    return VOKA_OK;
}

int voka_port_access(const voka_box* box, int* access, unsigned* base, char* path, size_t size) {
    if (box == nullptr) return VOKA_E_ARGUMENT;
    if (access != nullptr) *access = box->port->access_kind();
    if (base != nullptr) *base = box->port->port_base();
    copy_cut(box->port->port_path(), path, size);
    return VOKA_OK;
}

int voka_set_wait(voka_box* box, unsigned wait_milliseconds) {
    if (box == nullptr) return VOKA_E_ARGUMENT;
    box->wait_milliseconds = wait_milliseconds;
    return VOKA_OK;
}

int voka_read(voka_box* box, unsigned counts[2]) {
    if (counts == nullptr) return VOKA_E_ARGUMENT;
    voka::ChannelWords words{};
    const int error = in_turn(box, [&](voka::Box& link) { words = link.read_channels(); });
    if (error == VOKA_OK) {
        counts[0] = words.channel0;
        counts[1] = words.channel1;
    }
    return error;
}

int voka_set_relays(voka_box* box, unsigned mask) {
    if (mask > relay_mask) return VOKA_E_ARGUMENT;
    return in_turn(box, [&](voka::Box& link) {
        for (std::size_t relay = 0; relay < voka::relay_count; ++relay) {
            link.set_relay_state(relay, (mask >> relay) & 1u);
        }
        link.write_relays();
    });
}

int voka_relays(voka_box* box, unsigned* mask) {
    if (mask == nullptr) return VOKA_E_ARGUMENT;
    std::uint8_t latch = 0;
    const int error = in_turn(box, [&](voka::Box& link) { latch = link.data_latch(); });
    if (error == VOKA_OK) *mask = latch & relay_mask;
    return error;
}

int voka_hold(voka_box* box) {
    if (box == nullptr) return VOKA_E_ARGUMENT;
    if (box->held) return VOKA_OK;
    if (const int error = box->port->check_thread(); error != VOKA_OK) return error;
    if (const int error = box->port->take_turn(box->wait_milliseconds); error != VOKA_OK) {
        return failed(*box->port, error);
    }
    box->held = true;
    return VOKA_OK;
}

int voka_release(voka_box* box) {
    if (box == nullptr) return VOKA_E_ARGUMENT;
    if (!box->held) return VOKA_E_NOT_HELD;
    box->held = false;
    const int error = box->port->end_turn();
    return error == VOKA_OK ? VOKA_OK : failed(*box->port, error);
}

int voka_close(voka_box* box) {
    if (box == nullptr) return VOKA_OK;
    // Closing ends the box's schedules: they take no more samples, and ending them only frees them.
    for (voka_schedule* schedule = box->schedules; schedule != nullptr; schedule = schedule->next_of_box) {
        schedule->box = nullptr;
    }
    const int error = box->held ? voka_release(box) : VOKA_OK;
    delete box;
    return error;
}

int voka_schedule_start(voka_box* box, double rate, voka_schedule** schedule) {
    if (schedule == nullptr) return VOKA_E_ARGUMENT;
    *schedule = nullptr;
    if (box == nullptr || !(rate >= 0) || rate > 1e9 || !voka::SamplingSchedule::representable(rate)) {
        return VOKA_E_ARGUMENT;
    }
    const bool took_hold = !box->held;
    if (took_hold) {
        if (const int error = voka_hold(box); error != VOKA_OK) return error;
    }
    if (rate > 0) voka::prepare_waits();
    *schedule = new (std::nothrow) voka_schedule(box, took_hold, rate);
    if (*schedule != nullptr) {
        (*schedule)->next_of_box = box->schedules;
        box->schedules = *schedule;
        return VOKA_OK;
    }
    if (took_hold) voka_release(box);
    return VOKA_E_NO_MEMORY;
}

int voka_schedule_take(voka_schedule* schedule, voka_sample* samples, size_t count, size_t* taken) {
    if (taken != nullptr) *taken = 0;
    if (schedule == nullptr || schedule->box == nullptr || (samples == nullptr && count > 0)) return VOKA_E_ARGUMENT;
    voka_box& box = *schedule->box;
    // Never a sample without the port: a hold let go under the schedule is not taken again here.
    if (!box.held) return VOKA_E_NOT_HELD;
    if (const int error = box.port->check_thread(); error != VOKA_OK) return error;
    const bool steady = schedule->rate > 0;
    // While a trigger is awaited the caller hears back after as many samples as it asked for, or
    // at least every 0.1 s.
    const std::int64_t entered = schedule->triggered ? 0 : voka::monotonic_nanoseconds();
    size_t handed = 0;
    size_t seen_waiting = 0;
    while (handed < count) {
        if (schedule->stop_asked.load(std::memory_order_relaxed)) return VOKA_E_INTERRUPTED;
        if (schedule->timed_out) return VOKA_E_NO_TRIGGER;
        // What was kept before the trigger goes first, the trigger's own sample last.
        if (schedule->triggered && schedule->kept.size() > 0) {
            const voka::KeptSample kept = schedule->kept.take_oldest();
            samples[handed++] = {seconds_to_microsecond(kept.time - schedule->zero), {kept.counts[0], kept.counts[1]}};
            if (taken != nullptr) *taken = handed;
            continue;
        }
        if (schedule->ended) break;
        if (schedule->count_limit > 0 && schedule->taken >= schedule->count_limit) {
            schedule->ended = true;
            break;
        }
        if (schedule->slots && steady) {
            // No sleep for a slot at or after the end: it is not taken.
            if (schedule->slots->next_slot() >= schedule->end_slot) {
                schedule->ended = true;
                break;
            }
            if (trigger_timed_out(*schedule, schedule->slots->next_due())) return VOKA_E_NO_TRIGGER;
            if (!voka::wait_until(schedule->slots->next_due(), schedule->stop_asked)) return VOKA_E_INTERRUPTED;
        }
        // Back to back, nothing is ever waited for: no system call between samples.
        const std::int64_t now = voka::monotonic_nanoseconds();
        if (!schedule->slots) {
            schedule->slots.emplace(schedule->rate, now);
            schedule->zero = now;
            place_end(*schedule);
        }
        if (trigger_timed_out(*schedule, now)) return VOKA_E_NO_TRIGGER;
        // The samples' times and the end have one reference: time 0.
        const std::int64_t since_zero = now - schedule->zero;
        if (schedule->triggered && at_or_after_end(since_zero, schedule->end_after)) {
            // Taken late past the end: the slots before it went without a sample.
            if (steady) schedule->slots->miss_until(schedule->end_slot);
            schedule->ended = true;
            break;
        }
        schedule->slots->take(now);
        const voka::ChannelWords words = box.link->read_channels();
        if (box.port->lost()) return failed(*box.port, VOKA_E_LOST);
        if (steady) schedule->converting += voka::monotonic_nanoseconds() - now;
        ++schedule->reads;
        const std::uint64_t missed_before = schedule->slots->missed() - schedule->missed_at_last;
        schedule->missed_at_last = schedule->slots->missed();
        schedule->last_time = now;
        schedule->last_counts[0] = words.channel0;
        schedule->last_counts[1] = words.channel1;
        if (!schedule->triggered) {
            const voka::KeptSample sample{now, {words.channel0, words.channel1},
                                          static_cast<std::uint32_t>(std::min<std::uint64_t>(missed_before, UINT32_MAX))};
            voka::KeptSamples& kept = schedule->kept;
            const unsigned count_seen = schedule->trigger->input() == 0 ? words.channel0 : words.channel1;
            // Armed only once the samples before it fill the pre-trigger time.
            if (schedule->trigger->sees(count_seen, kept.size() + 1 >= schedule->pretrigger_count)) {
                kept.keep(sample);
                trigger_now(*schedule, now);
                schedule->taken = 1;
                continue;
            }
            if (schedule->pretrigger_count > 0) {
                if (kept.size() == schedule->pretrigger_count) kept.take_oldest();
                kept.keep(sample);
            }
            if (++seen_waiting >= count || now - entered >= voka::longest_sleep) break;
            continue;
        }
        // To the microsecond, from time 0.
        samples[handed++] = {seconds_to_microsecond(since_zero), {words.channel0, words.channel1}};
        ++schedule->taken;
        if (taken != nullptr) *taken = handed;
    }
    return VOKA_OK;
}

int voka_schedule_set_end(voka_schedule* schedule, size_t count, double duration) {
    if (schedule == nullptr || !(duration >= 0)) return VOKA_E_ARGUMENT;
    schedule->count_limit = count;
    schedule->end_after = nanoseconds_or_none(duration);
    place_end(*schedule);
    schedule->ended = count > 0 && schedule->taken >= count;
    return VOKA_OK;
}

int voka_schedule_set_trigger(voka_schedule* schedule, const char* condition, unsigned hysteresis, double pretrigger,
                              double timeout) {
    if (schedule == nullptr) return VOKA_E_ARGUMENT;
    if (schedule->slots) return set_problem("a trigger is set before the schedule's first sample");
    if (!(pretrigger >= 0) || !(timeout >= 0)) return set_problem("a time is 0 or more seconds");
    if (condition == nullptr) {
        schedule->trigger.reset();
        schedule->triggered = true;
        schedule->kept.reserve(0);
        return VOKA_OK;
    }
    voka::TriggerCondition parsed;
    std::string_view problem;
    if (!voka::parse_trigger_condition(condition, hysteresis, parsed, problem)) return set_problem(problem);
    constexpr double most_kept = 10'000'000;
    const double pretrigger_samples = std::round(pretrigger * schedule->rate);
    if (pretrigger > 0 && schedule->rate <= 0) {
        return set_problem("a pre-trigger time needs a steady rate: back to back, how many samples it holds is not known");
    }
    if (pretrigger_samples > most_kept) return set_problem("a pre-trigger time of more than 10000000 samples at this rate");
    const auto kept_count = static_cast<std::size_t>(pretrigger_samples);
    // Room for the trigger's own sample behind those before it.
    if (!schedule->kept.reserve(kept_count + 1)) return VOKA_E_NO_MEMORY;
    schedule->trigger.emplace(parsed);
    schedule->triggered = false;
    schedule->pretrigger_count = kept_count;
    schedule->trigger_timeout = nanoseconds_or_none(timeout);
    return VOKA_OK;
}

int voka_check_trigger(const char* condition, unsigned hysteresis) {
    if (condition == nullptr) return VOKA_E_ARGUMENT;
    voka::TriggerCondition parsed;
    std::string_view problem;
    return voka::parse_trigger_condition(condition, hysteresis, parsed, problem) ? VOKA_OK : set_problem(problem);
}

int voka_schedule_triggered(const voka_schedule* schedule) {
    return schedule != nullptr && schedule->triggered ? 1 : 0;
}

int voka_schedule_latest(const voka_schedule* schedule, voka_sample* sample) {
    if (schedule == nullptr || sample == nullptr || schedule->reads == 0) return 0;
    *sample = {seconds_to_microsecond(schedule->last_time - schedule->zero),
               {schedule->last_counts[0], schedule->last_counts[1]}};
    return 1;
}

int voka_schedule_ended(const voka_schedule* schedule) { return schedule != nullptr && schedule->ended ? 1 : 0; }

int voka_schedule_stop(voka_schedule* schedule) {
    if (schedule == nullptr) return VOKA_E_ARGUMENT;
    schedule->stop_asked.store(true, std::memory_order_relaxed);
    return VOKA_OK;
}

double voka_schedule_sample_seconds(const voka_schedule* schedule) {
    if (schedule == nullptr || schedule->reads == 0) return 0;
    if (schedule->rate > 0) return static_cast<double>(schedule->converting) / 1e9 / static_cast<double>(schedule->reads);
    // Back to back, one sample follows the other: the time from the first to the last tells.
    if (schedule->reads < 2) return 0;
    return static_cast<double>(schedule->last_time - schedule->slots->start()) / 1e9 /
           static_cast<double>(schedule->reads - 1);
}

unsigned long voka_schedule_missed(const voka_schedule* schedule) {
    if (schedule == nullptr || !schedule->slots) return 0;
    // From the recording's first sample on: before a trigger, the oldest kept.
    const std::uint64_t before = schedule->triggered ? schedule->missed_before_zero
                                                     : schedule->slots->missed() - schedule->kept.missed_among();
    return static_cast<unsigned long>(schedule->slots->missed() - before);
}

int voka_schedule_end(voka_schedule* schedule) {
    if (schedule == nullptr) return VOKA_OK;
    voka_box* const box = schedule->box;
    if (box == nullptr) {
        delete schedule;
        return VOKA_OK;
    }
    for (voka_schedule** link = &box->schedules; *link != nullptr; link = &(*link)->next_of_box) {
        if (*link == schedule) {
            *link = schedule->next_of_box;
            break;
        }
    }
    const int error = schedule->took_hold ? voka_release(box) : VOKA_OK;
    delete schedule;
    return error;
}

int voka_record(voka_box* box, double rate, voka_sample* samples, size_t count, unsigned long* missed) {
    voka_schedule* schedule = nullptr;
    if (const int error = voka_schedule_start(box, rate, &schedule); error != VOKA_OK) return error;
    const int taken = voka_schedule_take(schedule, samples, count, nullptr);
    if (missed != nullptr) *missed = voka_schedule_missed(schedule);
    const int ended = voka_schedule_end(schedule);
    return taken != VOKA_OK ? taken : ended;
}

const char* voka_strerror(int error) {
    const ErrorCode* const code = find_code(error);
    return code != nullptr ? code->text : "unknown error";
}

const char* voka_error_name(int error) {
    const ErrorCode* const code = find_code(error);
    return code != nullptr ? code->name : "unknown";
}

const char* voka_version(void) { return VOKA_VERSION_STRING; }

double voka_volts(unsigned counts) { return voka::counts_to_volts(counts); }

size_t voka_advice(char* buffer, size_t size) {
    copy_cut(last_advice.view(), buffer, size);
    return last_advice.view().size();
}

}  // extern "C"

// Since 1.3: the sampling thread's priority, one rule for every program that samples.
#include "library/sampling_priority.h"

extern "C" {

int voka_raise_sampling_priority(double rate) { return voka::raise_sampling_priority(rate) ? 1 : 0; }

void voka_restore_sampling_priority(void) { voka::restore_sampling_priority(); }

}  // extern "C"
