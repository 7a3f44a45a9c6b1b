#include "library/schedule.h"

#include <algorithm>

#include "interface/box.h"
#include "library/advice.h"
#include "library/library_box.h"
#include "library/sample_time.h"
#include "library/sample_wait.h"
#include "port/monotonic_clock.h"

namespace voka {

namespace {

// A sample takes some microseconds on a real port: beyond this the slots would all be missed.
constexpr double highest_rate = 1'000'000;

}  // namespace

std::string_view Schedule::rate_problem(double rate) {
    if (!(rate >= 0) || rate > highest_rate) return "not a number of samples a second up to 1000000";
    if (!SamplingSchedule::representable(rate)) return "too low, one sample in more than 290 years";
    return {};
}

int Schedule::take(voka_sample* samples, std::size_t count, std::size_t* taken) {
    return take_watching(samples, count, taken, {nullptr, 0, nullptr});
}

int Schedule::take_watching(voka_sample* samples, std::size_t count, std::size_t* taken, const Watch& watch) {
    if (taken != nullptr) *taken = 0;
    if (watch.taken != nullptr) *watch.taken = 0;
    if (box_ == nullptr) return refuse_argument("the schedule's box was closed");
    // Never a sample without the port: a hold let go under the schedule is not taken again here.
    if (!box_->held()) return VOKA_E_NOT_HELD;
    if (const int error = box_->check_thread(); error != VOKA_OK) return error;
    const bool steady = rate_ > 0;
    // While a trigger is awaited the caller hears back after as many samples as it asked for, or
    // at least every 0.1 s.
    const std::int64_t entered = start_.awaited() ? monotonic_nanoseconds() : 0;
    std::size_t handed = 0;
    std::size_t seen_waiting = 0;
    std::size_t shown = 0;
    while (handed < count) {
        if (stop_asked_.load(std::memory_order_relaxed)) return VOKA_E_INTERRUPTED;
        if (start_.timed_out()) return VOKA_E_NO_TRIGGER;
        // What was kept before the trigger goes first, the trigger's own sample last.
        if (!start_.awaited() && start_.has_kept()) {
            const KeptSample kept = start_.take_kept();
            samples[handed++] = {seconds_to_microsecond(kept.time - zero_), {kept.counts[0], kept.counts[1]}};
            if (taken != nullptr) *taken = handed;
            continue;
        }
        if (ended_) break;
        if (end_.count_reached(taken_)) {
            ended_ = true;
            break;
        }
        if (slots_ && steady) {
            // No sleep for a slot at or after the end: it is not taken.
            if (end_.slot_reached(slots_->next_slot())) {
                ended_ = true;
                break;
            }
            if (start_.times_out_at(slots_->next_due(), slots_->start())) return VOKA_E_NO_TRIGGER;
            if (!wait_until(slots_->next_due(), stop_asked_)) return VOKA_E_INTERRUPTED;
        }
        // Back to back, nothing is ever waited for: no system call between samples.
        const std::int64_t now = monotonic_nanoseconds();
        if (!slots_) {
            slots_.emplace(rate_, now);
            zero_ = now;
            place_end();
        }
        if (start_.times_out_at(now, slots_->start())) return VOKA_E_NO_TRIGGER;
        // The samples' times and the end have one reference: time 0.
        const std::int64_t since_zero = now - zero_;
        if (!start_.awaited() && end_.time_reached(since_zero)) {
            // Taken late past the end: the slots before it went without a sample.
            if (steady) slots_->miss_until(end_.slot());
            ended_ = true;
            break;
        }
        slots_->take(now);
        ChannelWords words{};
        if (const int error = box_->read_held(words); error != VOKA_OK) return error;
        if (steady) converting_ += monotonic_nanoseconds() - now;
        ++reads_;
        const std::uint64_t missed_before = slots_->missed() - missed_at_last_;
        missed_at_last_ = slots_->missed();
        last_time_ = now;
        last_counts_[0] = words.channel0;
        last_counts_[1] = words.channel1;
        if (start_.awaited()) {
            const KeptSample sample{now, {words.channel0, words.channel1},
                                    static_cast<std::uint32_t>(std::min<std::uint64_t>(missed_before, UINT32_MAX))};
            if (shown < watch.count) {
                watch.samples[shown++] = {seconds_to_microsecond(now - zero_), {words.channel0, words.channel1}};
                if (watch.taken != nullptr) *watch.taken = shown;
            }
            if (start_.sees(sample)) {
                // Time 0 is the trigger's sample, and what was kept before it is handed out first.
                zero_ = now;
                missed_before_zero_ = slots_->missed() - start_.missed_among_kept();
                place_end();
                taken_ = 1;
                continue;
            }
            if (++seen_waiting >= count || (watch.count > 0 && shown == watch.count) || now - entered >= longest_sleep) {
                break;
            }
            continue;
        }
        // To the microsecond, from time 0.
        samples[handed++] = {seconds_to_microsecond(since_zero), {words.channel0, words.channel1}};
        ++taken_;
        if (taken != nullptr) *taken = handed;
    }
    return VOKA_OK;
}

int Schedule::set_end(std::size_t count, double duration) {
    end_.set(count, duration);
    place_end();
    ended_ = end_.count_reached(taken_);
    return VOKA_OK;
}

int Schedule::set_trigger(const char* condition, unsigned hysteresis, double pretrigger, double timeout) {
    if (slots_) return refuse_argument("a trigger is set before the schedule's first sample");
    return start_.set(condition, hysteresis, pretrigger, timeout, rate_);
}

bool Schedule::latest(voka_sample& sample) const {
    if (reads_ == 0) return false;
    sample = {seconds_to_microsecond(last_time_ - zero_), {last_counts_[0], last_counts_[1]}};
    return true;
}

double Schedule::sample_seconds() const {
    if (reads_ == 0) return 0;
    if (rate_ > 0) return static_cast<double>(converting_) / 1e9 / static_cast<double>(reads_);
    // Back to back, one sample follows the other: the time from the first to the last tells.
    if (reads_ < 2) return 0;
    return static_cast<double>(last_time_ - slots_->start()) / 1e9 / static_cast<double>(reads_ - 1);
}

std::uint64_t Schedule::missed() const {
    if (!slots_) return 0;
    const std::uint64_t before =
        start_.awaited() ? slots_->missed() - start_.missed_among_kept() : missed_before_zero_;
    return slots_->missed() - before;
}

void Schedule::place_end() {
    if (!slots_ || rate_ <= 0 || start_.awaited()) {
        end_.unplace();
        return;
    }
    end_.place(*slots_, zero_ - slots_->start());
}

}  // namespace voka
