#include "programs/one_shot/simulator_environment.h"

#include <cstdlib>

#include <fcntl.h>

namespace voka {

bool default_state_path(const Deliverable& deliverable, FilePath& path, SimulatorError& error) {
    const char* const home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') {
        error.append("no state file: set VOKA_SIM_STATE or HOME");
        return false;
    }
    path.append(home);
    path.append("/.kodrun_voka_sim_lpt");
    path.append(static_cast<char>('0' + deliverable.port_number));
    return true;
}

// Never blocking: a FIFO with no reader is refused at once, and a write that would wait fails.
int open_trace_file(const char* path) {
    return ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
}

}  // namespace voka
