// The C interface: each call checks and converts its arguments, asks the object behind the
// handle (a LibraryBox, a Schedule) and hands back its code. The handles are those objects,
// opaque to C.
#include "kodrun_voka.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "interface/volts.h"
#include "library/advice.h"
#include "library/calibrated_trigger.h"
#include "library/calibration.h"
#include "library/error_table.h"
#include "library/library_box.h"
#include "library/port_name.h"
#include "library/sample_queue.h"
#include "library/sampling_priority.h"
#include "library/schedule.h"
#include "library/schedule_run.h"
#include "library/triggered_start.h"

namespace {

// Relays A to D sit in bits 0 to 3, so 15 is the largest mask; set and change both refuse anything
// higher before the box is asked.
constexpr unsigned highest_relay_mask = 0x0F;
// Shared refusal texts, so every call that finds a null handle reports the same words.
constexpr std::string_view no_box = "no box (a null pointer)";
constexpr std::string_view no_schedule = "no schedule (a null pointer)";
constexpr std::string_view no_queue = "no queue (a null pointer)";

// Every argument refused says what was wrong with it, so that no earlier advice shows beside it.
int refuse(std::string_view problem) { return voka::refuse_argument(problem); }

// Each handle is the library object itself, cast to an opaque C type and back, with no wrapper in
// between. A handle is only sound if it came out of the matching create call here (open,
// start_schedule, load or create). The const overloads let read-only C calls reach const methods.
voka::LibraryBox* object(voka_box* box) { return reinterpret_cast<voka::LibraryBox*>(box); }
const voka::LibraryBox* object(const voka_box* box) { return reinterpret_cast<const voka::LibraryBox*>(box); }
voka_box* handle(voka::LibraryBox* box) { return reinterpret_cast<voka_box*>(box); }
voka::Schedule* object(voka_schedule* schedule) { return reinterpret_cast<voka::Schedule*>(schedule); }
const voka::Schedule* object(const voka_schedule* schedule) {
    return reinterpret_cast<const voka::Schedule*>(schedule);
}
voka_schedule* handle(voka::Schedule* schedule) { return reinterpret_cast<voka_schedule*>(schedule); }
voka::SampleQueue* object(voka_queue* queue) { return reinterpret_cast<voka::SampleQueue*>(queue); }
const voka::SampleQueue* object(const voka_queue* queue) { return reinterpret_cast<const voka::SampleQueue*>(queue); }
voka_queue* handle(voka::SampleQueue* queue) { return reinterpret_cast<voka_queue*>(queue); }
const voka::Calibration* object(const voka_calibration* calibration) {
    return reinterpret_cast<const voka::Calibration*>(calibration);
}
voka_calibration* handle(voka::Calibration* calibration) { return reinterpret_cast<voka_calibration*>(calibration); }

constexpr std::string_view no_calibration = "no calibration (a null pointer)";
constexpr std::string_view no_such_input = "no such input: the inputs are 0 and 1";

// The mapping of a calibration's input, or an argument's problem.
int input_of(const voka_calibration* calibration, unsigned input, const voka::InputCalibration*& mapping) {
    if (calibration == nullptr) return refuse(no_calibration);
    if (input >= voka::Calibration::inputs) return refuse(no_such_input);
    mapping = object(calibration)->input(input);
    return VOKA_OK;
}

// `text` into a caller's buffer, NUL-terminated and cut to fit.
void copy_cut(std::string_view text, char* buffer, std::size_t size) {
    // A null buffer or a size of 0 gets nothing written, not even the terminator.
    if (buffer == nullptr || size == 0) return;
    // At most size - 1 characters are copied, so the NUL always fits. For example, "volts" into
    // size 4 copies 3 characters and leaves "vol"; into size 6 it copies all 5 and puts the NUL at
    // index 5.
    const std::size_t count = text.size() < size ? text.size() : size - 1;
    // An empty view may have no data at all, which memcpy may not be given even for 0 bytes.
    if (count > 0) std::memcpy(buffer, text.data(), count);
    buffer[count] = '\0';
}

}  // namespace

extern "C" {

// Same as voka_open_waiting, with the default wait.
int voka_open(voka_box** box, const char* port) { return voka_open_waiting(box, port, VOKA_DEFAULT_WAIT_MILLISECONDS); }

int voka_open_waiting(voka_box** box, const char* port, unsigned wait_milliseconds) {
    // Once the place is known, *box is set to null before any later check can fail, so a failed
    // open never leaves an old handle in the caller's variable.
    if (box == nullptr) return refuse("no place for the box (a null pointer)");
    *box = nullptr;
    if (port == nullptr) return refuse("no port name (a null pointer)");
    voka::PortName name;
    if (!voka::parse_port_name(port, name)) return refuse("not a port name");
    // The opened box stays owned here until open reports VOKA_OK; on any other code the unique_ptr
    // deletes whatever was made.
    std::unique_ptr<voka::LibraryBox> opened;
    const int error = voka::LibraryBox::open(name, wait_milliseconds, opened);
    if (error == VOKA_OK) *box = handle(opened.release());
    return error;
}

// Each out argument is optional: a null `access` or `base` is skipped, and the path is cut to
// `size` by copy_cut.
int voka_port_access(const voka_box* box, int* access, unsigned* base, char* path, size_t size) {
    if (box == nullptr) return refuse(no_box);
    if (access != nullptr) *access = object(box)->access_kind();
    if (base != nullptr) *base = object(box)->port_base();
    copy_cut(object(box)->port_path(), path, size);
    return VOKA_OK;
}

int voka_set_wait(voka_box* box, unsigned wait_milliseconds) {
    if (box == nullptr) return refuse(no_box);
    object(box)->set_wait(wait_milliseconds);
    return VOKA_OK;
}

// The counts are written only on VOKA_OK; on an error the caller's array keeps what it held.
int voka_read(voka_box* box, unsigned counts[2]) {
    if (box == nullptr) return refuse(no_box);
    if (counts == nullptr) return refuse("no place for the counts (a null pointer)");
    voka::ChannelWords words{};
    const int error = object(box)->read(words);
    if (error == VOKA_OK) {
        counts[0] = words.channel0;
        counts[1] = words.channel1;
    }
    return error;
}

int voka_set_relays(voka_box* box, unsigned mask) {
    if (box == nullptr) return refuse(no_box);
    if (mask > highest_relay_mask) return refuse("not a relay mask from 0 to 15 (bits 0 to 3 for relays A to D)");
    return object(box)->set_relays(mask);
}

int voka_change_relays(voka_box* box, unsigned which, unsigned mask) {
    if (box == nullptr) return refuse(no_box);
    // `which` and `mask` are each checked against the same 0 to 15 range before change_relays
    // runs.
    if (which > highest_relay_mask) return refuse("not a choice of relays from 0 to 15 (bits 0 to 3 for relays A to D)");
    if (mask > highest_relay_mask) return refuse("not a relay mask from 0 to 15 (bits 0 to 3 for relays A to D)");
    return object(box)->change_relays(which, mask);
}

int voka_relays(voka_box* box, unsigned* mask) {
    if (box == nullptr) return refuse(no_box);
    if (mask == nullptr) return refuse("no place for the mask (a null pointer)");
    return object(box)->relays(*mask);
}

int voka_hold(voka_box* box) { return box != nullptr ? object(box)->hold() : refuse(no_box); }

int voka_release(voka_box* box) { return box != nullptr ? object(box)->release() : refuse(no_box); }

// *shared is cleared before the box is checked, so a refusal still leaves 0 there. After
// share_turn it mirrors let_in, whatever code share_turn returns.
int voka_share_turn(voka_box* box, int* shared) {
    if (shared != nullptr) *shared = 0;
    if (box == nullptr) return refuse(no_box);
    bool let_in = false;
    const int error = object(box)->share_turn(let_in);
    if (shared != nullptr) *shared = let_in ? 1 : 0;
    return error;
}

int voka_close(voka_box* box) {
    // A null box counts as already closed and is not an error.
    if (box == nullptr) return VOKA_OK;
    // The unique_ptr deletes the box when the call returns, after close() has run and whatever
    // code it gave, so the handle is gone either way.
    const std::unique_ptr<voka::LibraryBox> closing(object(box));
    return closing->close();
}

// *schedule is cleared first, then set to whatever start_schedule left in `started`, which is null
// unless it stored a schedule.
int voka_schedule_start(voka_box* box, double rate, voka_schedule** schedule) {
    if (schedule == nullptr) return refuse("no place for the schedule (a null pointer)");
    *schedule = nullptr;
    if (box == nullptr) return refuse(no_box);
    // rate_problem returns an empty view for a rate it accepts; any other text becomes the
    // refusal.
    if (const std::string_view problem = voka::Schedule::rate_problem(rate); !problem.empty()) return refuse(problem);
    voka::Schedule* started = nullptr;
    const int error = object(box)->start_schedule(rate, started);
    *schedule = handle(started);
    return error;
}

// *taken is cleared first, so a refusal reads as nothing taken. A null `samples` is allowed only
// when `count` is 0.
int voka_schedule_take(voka_schedule* schedule, voka_sample* samples, size_t count, size_t* taken) {
    if (taken != nullptr) *taken = 0;
    if (schedule == nullptr) return refuse(no_schedule);
    if (samples == nullptr && count > 0) return refuse("no room for the samples (a null pointer)");
    return object(schedule)->take(samples, count, taken);
}

int voka_schedule_take_watching(voka_schedule* schedule, voka_sample* samples, size_t count, size_t* taken,
                                voka_sample* seen, size_t seen_count, size_t* seen_taken) {
    if (taken != nullptr) *taken = 0;
    if (seen_taken != nullptr) *seen_taken = 0;
    if (schedule == nullptr) return refuse(no_schedule);
    if (samples == nullptr && count > 0) return refuse("no room for the samples (a null pointer)");
    if (seen == nullptr && seen_count > 0) return refuse("no room for the samples seen (a null pointer)");
    // The seen buffer, its count and its out count go to take_watching as one brace-initialised
    // group; each of taken and seen_taken starts at 0.
    return object(schedule)->take_watching(samples, count, taken, {seen, seen_count, seen_taken});
}

int voka_schedule_set_end(voka_schedule* schedule, size_t count, double duration) {
    if (schedule == nullptr) return refuse(no_schedule);
    // Written as !(duration >= 0) so that NaN fails along with negative values.
    if (!(duration >= 0)) return refuse("a duration is 0 or more seconds");
    return object(schedule)->set_end(count, duration);
}

int voka_schedule_set_trigger(voka_schedule* schedule, const char* condition, unsigned hysteresis, double pretrigger,
                              double timeout) {
    if (schedule == nullptr) return refuse(no_schedule);
    return object(schedule)->set_trigger(condition, hysteresis, pretrigger, timeout);
}

// Checks a condition and hysteresis through TriggeredStart::check without any schedule or box.
int voka_check_trigger(const char* condition, unsigned hysteresis) {
    if (condition == nullptr) return refuse("no trigger condition (a null pointer)");
    return voka::TriggeredStart::check(condition, hysteresis);
}

// A null schedule answers 0, the same as not triggered.
int voka_schedule_triggered(const voka_schedule* schedule) {
    return schedule != nullptr && object(schedule)->triggered() ? 1 : 0;
}

int voka_schedule_latest(const voka_schedule* schedule, voka_sample* sample) {
    // Answers 1 only when both pointers are non-null and latest() reports true.
    return schedule != nullptr && sample != nullptr && object(schedule)->latest(*sample) ? 1 : 0;
}

int voka_schedule_ended(const voka_schedule* schedule) {
    return schedule != nullptr && object(schedule)->ended() ? 1 : 0;
}

int voka_schedule_stop(voka_schedule* schedule) {
    if (schedule == nullptr) return refuse(no_schedule);
    object(schedule)->stop();
    return VOKA_OK;
}

double voka_schedule_sample_seconds(const voka_schedule* schedule) {
    // A null schedule gives 0 seconds.
    return schedule != nullptr ? object(schedule)->sample_seconds() : 0;
}

unsigned long voka_schedule_missed(const voka_schedule* schedule) {
    return schedule != nullptr ? static_cast<unsigned long>(object(schedule)->missed()) : 0;
}

// No null check here; the pointer goes to end_schedule as it is.
int voka_schedule_end(voka_schedule* schedule) { return voka::end_schedule(object(schedule)); }

int voka_record(voka_box* box, double rate, voka_sample* samples, size_t count, unsigned long* missed) {
    if (box == nullptr) return refuse(no_box);
    // The rate is checked before the box records, the same way voka_schedule_start checks it.
    if (const std::string_view problem = voka::Schedule::rate_problem(rate); !problem.empty()) return refuse(problem);
    return object(box)->record(rate, samples, count, missed);
}

// Parses the name only, opening nothing, with the same refusal texts voka_open_waiting uses.
int voka_check_port(const char* port) {
    if (port == nullptr) return refuse("no port name (a null pointer)");
    voka::PortName name;
    return voka::parse_port_name(port, name) ? VOKA_OK : refuse("not a port name");
}

int voka_check_rate(double rate) {
    const std::string_view problem = voka::Schedule::rate_problem(rate);
    return problem.empty() ? VOKA_OK : refuse(problem);
}

const char* voka_strerror(int error) { return voka::error_text(error); }

const char* voka_error_name(int error) { return voka::error_name(error); }

const char* voka_version(void) { return VOKA_VERSION_STRING; }

// The new calibration stays in the unique_ptr until load succeeds, so a failed load frees it. The
// problem text load fills in becomes the refusal.
int voka_calibration_load(voka_calibration** calibration, const char* path) {
    if (calibration == nullptr) return refuse("no place for the calibration (a null pointer)");
    *calibration = nullptr;
    if (path == nullptr) return refuse("no calibration file (a null pointer)");
    auto loaded = std::make_unique<voka::Calibration>();
    std::string problem;
    if (!voka::Calibration::load(path, *loaded, problem)) return refuse(problem);
    *calibration = handle(loaded.release());
    return VOKA_OK;
}

// Deleting a null handle does nothing.
void voka_calibration_free(voka_calibration* calibration) {
    delete reinterpret_cast<voka::Calibration*>(calibration);
}

int voka_calibration_unit(const voka_calibration* calibration, unsigned input, char* unit, size_t size) {
    const voka::InputCalibration* mapping = nullptr;
    if (const int error = input_of(calibration, input, mapping); error != VOKA_OK) return error;
    // An input without a mapping has an empty unit, so the buffer gets only a NUL.
    copy_cut(mapping != nullptr ? std::string_view(mapping->unit()) : std::string_view(), unit, size);
    return VOKA_OK;
}

int voka_calibration_value(const voka_calibration* calibration, unsigned input, double counts, double* value,
                           int* in_range) {
    const voka::InputCalibration* mapping = nullptr;
    if (const int error = input_of(calibration, input, mapping); error != VOKA_OK) return error;
    if (value == nullptr) return refuse("no place for the value (a null pointer)");
    *value = mapping != nullptr ? mapping->value(counts) : counts;
    if (in_range != nullptr) *in_range = mapping == nullptr || mapping->in_range(*value) ? 1 : 0;
    return VOKA_OK;
}

int voka_calibration_counts(const voka_calibration* calibration, unsigned input, double value, double* counts) {
    const voka::InputCalibration* mapping = nullptr;
    if (const int error = input_of(calibration, input, mapping); error != VOKA_OK) return error;
    if (counts == nullptr) return refuse("no place for the counts (a null pointer)");
    *counts = mapping != nullptr ? mapping->counts(value) : value;
    return VOKA_OK;
}

int voka_calibration_describe(const voka_calibration* calibration, unsigned input, char* text, size_t size) {
    const voka::InputCalibration* mapping = nullptr;
    if (const int error = input_of(calibration, input, mapping); error != VOKA_OK) return error;
    // An input without a mapping gets an empty description.
    copy_cut(mapping != nullptr ? mapping->description() : std::string(), text, size);
    return VOKA_OK;
}

int voka_check_calibrated_trigger(const voka_calibration* calibration, const char* condition, unsigned hysteresis) {
    if (condition == nullptr) return refuse("no trigger condition (a null pointer)");
    std::string counts_condition;
    std::string problem;
    // object(calibration) may be null here, since only the condition is checked; the null goes to
    // counts_trigger_condition with the rest.
    return voka::counts_trigger_condition(object(calibration), condition, hysteresis, counts_condition, problem)
               ? VOKA_OK
               : refuse(problem);
}

int voka_calibrated_trigger(const voka_calibration* calibration, const char* condition, unsigned hysteresis,
                            char* counts_condition, size_t size) {
    if (condition == nullptr) return refuse("no trigger condition (a null pointer)");
    if (counts_condition == nullptr) return refuse("no place for the condition (a null pointer)");
    std::string made;
    std::string problem;
    if (!voka::counts_trigger_condition(object(calibration), condition, hysteresis, made, problem)) {
        return refuse(problem);
    }
    // Unlike the other text outputs, a condition that does not fit is refused, not cut. A
    // 20-character condition needs a size of at least 21.
    if (made.size() >= size) return refuse("no room for the condition: 64 bytes hold any");
    copy_cut(made, counts_condition, size);
    return VOKA_OK;
}

double voka_volts(unsigned counts) { return voka::counts_to_volts(counts); }

size_t voka_advice(char* buffer, size_t size) {
    // The return is the full advice length even when the buffer held less, so a return of `size`
    // or more means the text was cut.
    const std::string_view advice = voka::thread_advice().view();
    copy_cut(advice, buffer, size);
    return advice.size();
}

// The bool from raise_sampling_priority becomes 1 or 0 for C.
int voka_raise_sampling_priority(double rate) { return voka::raise_sampling_priority(rate) ? 1 : 0; }

void voka_restore_sampling_priority(void) { voka::restore_sampling_priority(); }

int voka_queue_create(size_t capacity, voka_queue** queue) {
    if (queue == nullptr) return refuse("no place for the queue (a null pointer)");
    *queue = nullptr;
    // A capacity of 0 is refused before create, so a null from create can only be reported as no
    // memory, with no refusal text.
    if (capacity == 0) return refuse("a queue holds at least one sample");
    std::unique_ptr<voka::SampleQueue> created = voka::SampleQueue::create(capacity);
    if (!created) return VOKA_E_NO_MEMORY;
    *queue = handle(created.release());
    return VOKA_OK;
}

int voka_schedule_run(voka_schedule* schedule, voka_queue* queue) {
    if (schedule == nullptr) return refuse(no_schedule);
    if (queue == nullptr) return refuse(no_queue);
    // The schedule and queue are passed on as references, after both null checks here.
    return voka::run_schedule(*object(schedule), *object(queue));
}

int voka_queue_take(voka_queue* queue, voka_sample* samples, size_t count, size_t* taken, unsigned long* missed,
                    unsigned long* dropped) {
    if (taken != nullptr) *taken = 0;
    if (queue == nullptr) return refuse(no_queue);
    if (samples == nullptr && count > 0) return refuse("no room for the samples (a null pointer)");
    // The queue reports 64-bit totals, which are cast to unsigned long for the C caller; each out
    // pointer is optional.
    std::uint64_t missed_up_to = 0;
    std::uint64_t dropped_since = 0;
    const std::size_t handed = object(queue)->take(samples, count, missed_up_to, dropped_since);
    if (taken != nullptr) *taken = handed;
    if (missed != nullptr) *missed = static_cast<unsigned long>(missed_up_to);
    if (dropped != nullptr) *dropped = static_cast<unsigned long>(dropped_since);
    return VOKA_OK;
}

// A null queue reads as not drained.
int voka_queue_drained(const voka_queue* queue) { return queue != nullptr && object(queue)->drained() ? 1 : 0; }

// Deleting a null handle does nothing.
void voka_queue_free(voka_queue* queue) { delete object(queue); }

}  // extern "C"
