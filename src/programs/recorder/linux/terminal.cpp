/*
 * Linux terminal helpers: an isatty test, a no-op byte-mode setup, and local time with a numeric
 * zone offset.
 */
#include "terminal.h"

#include <ctime>

#include <unistd.h>

namespace voka {

bool is_terminal(int fd) { return ::isatty(fd) == 1; }

void use_bytes_as_written() {}

std::string wall_clock_now() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
    return text;
}

}  // namespace voka
