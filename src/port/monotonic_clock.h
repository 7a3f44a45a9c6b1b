#pragma once

#include <cstdint>

namespace voka {

// Nanoseconds on the system's monotonic clock (Linux: CLOCK_MONOTONIC; Windows: the performance
// counter), from an origin of the system's choosing.
std::int64_t monotonic_nanoseconds();

inline double monotonic_seconds() { return static_cast<double>(monotonic_nanoseconds()) / 1e9; }

}  // namespace voka
