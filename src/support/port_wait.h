#pragma once

namespace voka {

// How long a run, or a library call, waits for its turn on a port (a real one or a simulated
// box's state file) while another holds it: the one bound the programs, the library and their
// messages all take.
inline constexpr unsigned port_wait_milliseconds = 5000;

}  // namespace voka
