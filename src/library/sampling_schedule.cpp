#include "library/sampling_schedule.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace voka {
namespace {

constexpr std::int64_t never = std::numeric_limits<std::int64_t>::max();
// Offsets from the start beyond this (about 126 years) are never reached: due() saturates there
// instead of overflowing, whatever the start.
constexpr double furthest_offset = 4e18;
constexpr double largest_period = 9.2e18;

}  // namespace

bool SamplingSchedule::representable(double rate) {
    return rate == 0 || (rate > 0 && 1e9 / rate <= largest_period);
}

SamplingSchedule::SamplingSchedule(double rate, std::int64_t start)
    : period_(rate > 0 ? 1e9 / rate : 0), start_(start) {}

// From the slot number, not by adding periods up, so that rounding does not accumulate.
std::int64_t SamplingSchedule::due(std::uint64_t slot) const {
    const double offset = static_cast<double>(slot) * period_;
    if (!(offset < furthest_offset)) return never;
    return start_ + static_cast<std::int64_t>(std::llround(offset));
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

std::uint64_t SamplingSchedule::first_slot_at_or_after(std::int64_t after) const {
    if (period_ <= 0 || after <= 0) return 0;
    // Slots from this one on are due never, and so at or after any end.
    const double never_from = std::ceil(furthest_offset / period_);
    const double estimate = std::min(std::ceil(static_cast<double>(after) / period_), never_from);
    auto slot = static_cast<std::uint64_t>(estimate);
    // The estimate is off by rounding only: a step or two either way.
    const auto at_or_after = [&](std::uint64_t k) { return due(k) == never || due(k) - start_ >= after; };
    while (slot > 0 && at_or_after(slot - 1)) --slot;
    while (!at_or_after(slot)) ++slot;
    return slot;
}

void SamplingSchedule::miss_until(std::uint64_t slot) {
    if (slot <= next_slot_) return;
    missed_ += slot - next_slot_;
    next_slot_ = slot;
}

}  // namespace voka
