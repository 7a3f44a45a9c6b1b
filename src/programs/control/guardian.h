#pragma once

#include <cstdint>
#include <string>

#include "control_rules.h"

namespace voka {

// A process apart that watches the controller's heartbeat and, where the controller dies or its
// heartbeat stops (a hang, SIGSTOP), ends it and puts the rules' safe state on `port` itself.
// Started before the controller opens the port: on Linux a fork, on Windows the program started
// again (see run_if_guardian).
class Guardian {
public:
    // Starts it; false (and nothing started) where it cannot be.
    bool start(const std::string& port, const ControlRules& rules);
    // The controller is alive and has the port: from now on its death calls for the safe state.
    void beat();
    // The controller ends as it should: the guardian ends without a thing.
    void dismiss();

private:
    std::intptr_t beat_end_ = -1;  // the writing end of the heartbeat's pipe (a descriptor or a handle)
};

// Where this run of the program was started by Guardian::start to be the guardian (Windows), it
// watches and ends here; any other run goes on.
void run_if_guardian(int argc, char** argv);

}  // namespace voka
