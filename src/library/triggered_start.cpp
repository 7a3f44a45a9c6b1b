/*
 * Checks and arms a start trigger, then feeds it samples while it is awaited. `set` checks the
 * times first, then parses the condition. A null condition means the start is triggered at once.
 * Otherwise `set` sizes the kept-sample ring once, for the pre-trigger count plus the trigger's
 * own sample. `sees` is then called for each sample: it keeps the latest pre-trigger samples and
 * reports the one that fires. `check` uses the same parser, so its refusal advice matches `set`'s.
 */
#include "library/triggered_start.h"

#include <cmath>
#include <string_view>

#include "kodrun_voka.h"
#include "library/advice.h"
#include "library/sample_time.h"

namespace voka {

int TriggeredStart::check(const char* condition, unsigned hysteresis) {
    TriggerCondition parsed;
    std::string_view problem;
    return parse_trigger_condition(condition, hysteresis, parsed, problem) ? VOKA_OK : refuse_argument(problem);
}

int TriggeredStart::set(const char* condition, unsigned hysteresis, double pretrigger, double timeout, double rate) {
    // Written as `!(x >= 0)` so that NaN is refused too, which `x < 0` would let through.
    if (!(pretrigger >= 0) || !(timeout >= 0)) return refuse_argument("a time is 0 or more seconds");
    if (condition == nullptr) {
        watch_.reset();
        triggered_ = true;
        kept_.reserve(0);
        return VOKA_OK;
    }
    TriggerCondition parsed;
    std::string_view problem;
    if (!parse_trigger_condition(condition, hysteresis, parsed, problem)) return refuse_argument(problem);
    constexpr double most_kept = 10'000'000;
    // For example, 0.003 s at 1000 Hz rounds to 3 samples.
    const double pretrigger_samples = std::round(pretrigger * rate);
    if (pretrigger > 0 && rate <= 0) {
        return refuse_argument("a pre-trigger time needs a steady rate: back to back, how many samples it holds is not known");
    }
    // The limit is compared as a double, before the cast to size_t. For example, 10.0001 s at 1e6
    // gives 10000100 and is refused.
    if (pretrigger_samples > most_kept) return refuse_argument("a pre-trigger time of more than 10000000 samples at this rate");
    const auto kept_count = static_cast<std::size_t>(pretrigger_samples);
    // Room for the trigger's own sample behind those before it.
    if (!kept_.reserve(kept_count + 1)) return VOKA_E_NO_MEMORY;
    // Every refusal above returns before watch_ and triggered_ change, so a refused call leaves
    // the start awaited or not as it was.
    watch_.emplace(parsed);
    triggered_ = false;
    pretrigger_count_ = kept_count;
    timeout_ = nanoseconds_or_none(timeout);
    return VOKA_OK;
}

bool TriggeredStart::sees(const KeptSample& sample) {
    // Input 0 reads the first count; any other input reads the second.
    const unsigned count = watch_->input() == 0 ? sample.counts[0] : sample.counts[1];
    // The second argument is true once the kept samples plus this one reach pretrigger_count_.
    // With a count of 3, a sample arriving with one sample kept gives 2 and is not armed.
    if (watch_->sees(count, kept_.size() + 1 >= pretrigger_count_)) {
        // The trigger's sample goes in behind the others without dropping any, using the extra
        // slot `set` reserved.
        kept_.keep(sample);
        triggered_ = true;
        return true;
    }
    if (pretrigger_count_ > 0) {
        // A full ring drops its oldest first, so at most pretrigger_count_ samples wait before the
        // trigger.
        if (kept_.size() == pretrigger_count_) kept_.take_oldest();
        kept_.keep(sample);
    }
    return false;
}

}  // namespace voka
