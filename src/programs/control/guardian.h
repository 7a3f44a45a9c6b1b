#pragma once

#include <string>

#include "control_rules.h"

namespace voka {

// A process apart that watches the controller's heartbeat and, where the controller dies or its
// heartbeat stops (a hang, SIGSTOP), ends it and puts the rules' safe state on `port` itself.
// Started before the controller opens the port; where the system has none (Windows), nothing.
class Guardian {
public:
    // Starts it; false (and nothing started) where it cannot be.
    bool start(const std::string& port, const ControlRules& rules);
    // The controller is alive and has the port: from now on its death calls for the safe state.
    void beat();
    // The controller ends as it should: the guardian ends without a thing.
    void dismiss();

private:
    int beat_descriptor_ = -1;
};

}  // namespace voka
