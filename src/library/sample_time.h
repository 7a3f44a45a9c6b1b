#pragma once

#include <cstdint>

namespace voka {

// Seconds as nanoseconds of the clock; 0, and beyond a century or so, as none (the largest time).
std::int64_t nanoseconds_or_none(double seconds);

// A time from time 0 in seconds, to the microsecond (halves away from 0, either side of it), as
// a sample's time is handed out. Inline: it is on every sample's way.
inline double seconds_to_microsecond(std::int64_t since_zero) {
    const std::int64_t microseconds = since_zero >= 0 ? (since_zero + 500) / 1000 : -((-since_zero + 500) / 1000);
    return static_cast<double>(microseconds) / 1e6;
}

}  // namespace voka
