#pragma once

namespace voka {

// Seconds on the system's monotonic clock (Linux: CLOCK_MONOTONIC; Windows: the performance
// counter), from an origin of the system's choosing.
double monotonic_seconds();

}  // namespace voka
