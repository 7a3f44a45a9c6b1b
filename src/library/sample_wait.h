#pragma once

#include <atomic>
#include <cstdint>

namespace voka {

// A wait for a sample wakes at least this often (nanoseconds) to see a stop.
inline constexpr std::int64_t longest_sleep = 100'000'000;

// Sleeps until `due` on the monotonic clock (monotonic_nanoseconds), waking at least every
// longest_sleep to see a stop; false when a signal of the caller's (where the system has them) or
// a stop ended the wait.
bool wait_until(std::int64_t due, const std::atomic<bool>& stop_asked);

// What waits need of the system, had before the first: its cost is not taken from a slot.
void prepare_waits();

}  // namespace voka
