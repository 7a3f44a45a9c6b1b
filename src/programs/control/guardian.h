#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "control_rules.h"

namespace voka {

// What the controller and its guardian agree on, whichever system starts the guardian.
namespace heartbeat {
// The bytes the controller writes down the pipe: alive, and ending as it should.
constexpr char beat_byte = 'h';
constexpr char dismiss_byte = 'q';
// Longer than the controller's longest wait between two beats (a turn bounded to 250 ms).
constexpr unsigned missed_beat_milliseconds = 600;
// How long the guardian keeps trying to reach the port for the safe state.
constexpr std::chrono::milliseconds safe_state_tries{10'000};
}  // namespace heartbeat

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
