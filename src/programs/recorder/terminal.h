#pragma once

#include <string>

namespace voka {

// Whether the descriptor is a terminal (a console on Windows).
bool is_terminal(int fd);

// Standard output and error carry the same bytes on every system (no line-end translation).
void use_bytes_as_written();

// The wall-clock time in ISO 8601 with the local offset: 2026-12-12T14:05:09+0100.
std::string wall_clock_now();

}  // namespace voka
