#include "guardian.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include "safe_state.h"

namespace voka {
namespace {

using namespace heartbeat;

// A beat not taken (a full pipe, a guardian gone) changes nothing for the controller.
void send(int descriptor, char byte) {
    if (write(descriptor, &byte, 1) < 0) return;
}

[[noreturn]] void watch(int beats, pid_t controller, const std::string& port, const ControlRules& rules) {
    // The terminal's Ctrl-C and a service manager's SIGTERM are the controller's to answer.
    signal(SIGINT, SIG_IGN);
    signal(SIGTERM, SIG_IGN);
    bool armed = false;
    for (;;) {
        pollfd watched{beats, POLLIN, 0};
        const int ready = poll(&watched, 1, static_cast<int>(missed_beat_milliseconds));
        if (ready < 0) continue;
        if (ready == 0) {
            if (!armed) continue;
            kill(controller, SIGKILL);  // hung: it must not wake up and switch again
            break;
        }
        char got = 0;
        const ssize_t read_bytes = read(beats, &got, 1);
        if (read_bytes == 1 && got == dismiss_byte) _exit(0);
        if (read_bytes == 1) {
            armed = true;
            continue;
        }
        if (read_bytes < 0) continue;
        if (!armed) _exit(0);  // it ended before it had the port
        break;                 // it died
    }
    put_safe_state_afresh(port, rules.controlled_mask(), rules.safe_mask(), safe_state_tries, [] {});
    _exit(0);
}

}  // namespace

bool Guardian::start(const std::string& port, const ControlRules& rules) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return false;
    const pid_t controller = getpid();
    const pid_t guardian = fork();
    if (guardian < 0) {
        close(ends[0]);
        close(ends[1]);
        return false;
    }
    if (guardian == 0) {
        close(ends[1]);
        watch(ends[0], controller, port, rules);
    }
    close(ends[0]);
    beat_end_ = ends[1];
    // A guardian gone is no reason for the controller to end on SIGPIPE.
    fcntl(ends[1], F_SETFL, O_NONBLOCK);
    return true;
}

void run_if_guardian(int, char**) {}

void Guardian::beat() {
    if (beat_end_ >= 0) send(static_cast<int>(beat_end_), beat_byte);
}

void Guardian::dismiss() {
    if (beat_end_ < 0) return;
    send(static_cast<int>(beat_end_), dismiss_byte);
    close(static_cast<int>(beat_end_));
    beat_end_ = -1;
}

}  // namespace voka
