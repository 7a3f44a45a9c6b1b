/*
 * Converts seconds to clock nanoseconds, rounded to the nearest.
 */
#include "library/sample_time.h"

#include <cmath>
#include <limits>

namespace voka {

std::int64_t nanoseconds_or_none(double seconds) {
    const double nanoseconds = seconds * 1e9;
    // Zero, negative, NaN and too-large inputs all become the largest value.
    return seconds > 0 && nanoseconds < 4e18 ? static_cast<std::int64_t>(std::llround(nanoseconds))
                                             : std::numeric_limits<std::int64_t>::max();
}

}  // namespace voka
