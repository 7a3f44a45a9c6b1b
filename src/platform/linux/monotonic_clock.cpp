/*
 * Reads CLOCK_MONOTONIC and joins its seconds and nanoseconds into one double of seconds.
 */
#include "platform/monotonic_clock.h"

#include <ctime>

namespace voka {

double monotonic_seconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace voka
