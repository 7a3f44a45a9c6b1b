#include "library/sampling_schedule.h"

#include <cmath>

namespace voka {

SamplingSchedule::SamplingSchedule(double rate, std::int64_t start)
    : period_(rate > 0 ? 1e9 / rate : 0), start_(start) {}

// From the slot number, not by adding periods up, so that rounding does not accumulate.
std::int64_t SamplingSchedule::due(std::uint64_t slot) const {
    return start_ + static_cast<std::int64_t>(std::llround(static_cast<double>(slot) * period_));
}

std::int64_t SamplingSchedule::next_due() const { return period_ > 0 ? due(next_slot_) : start_; }

void SamplingSchedule::take(std::int64_t now) {
    if (period_ > 0 && now >= due(next_slot_ + 1)) {
        // The latest slot already due is the one this sample fills; those before it are lost.
        std::uint64_t latest = static_cast<std::uint64_t>(static_cast<double>(now - start_) / period_);
        while (latest > next_slot_ && due(latest) > now) --latest;
        while (due(latest + 1) <= now) ++latest;
        missed_ += latest - next_slot_;
        next_slot_ = latest;
    }
    ++next_slot_;
}

}  // namespace voka
