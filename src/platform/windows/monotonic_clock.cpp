/*
 * Divides the performance counter's count by its ticks per second, giving seconds from the
 * system's chosen origin.
 */
#include "platform/monotonic_clock.h"

#include <windows.h>

namespace voka {

double monotonic_seconds() {
    LARGE_INTEGER count{};
    LARGE_INTEGER frequency{};
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(count.QuadPart) / static_cast<double>(frequency.QuadPart);
}

}  // namespace voka
