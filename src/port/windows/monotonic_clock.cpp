#include "port/monotonic_clock.h"

#include <windows.h>

namespace voka {

std::int64_t monotonic_nanoseconds() {
    LARGE_INTEGER count{};
    LARGE_INTEGER frequency{};
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    // Whole seconds and the rest apart, so that the product cannot overflow.
    const std::int64_t ticks = count.QuadPart;
    const std::int64_t per_second = frequency.QuadPart;
    return ticks / per_second * 1'000'000'000 + ticks % per_second * 1'000'000'000 / per_second;
}

}  // namespace voka
