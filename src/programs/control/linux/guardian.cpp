#include "guardian.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "kodrun_voka.h"

namespace voka {
namespace {

constexpr char beat_byte = 'h';
constexpr char dismiss_byte = 'q';
// Longer than the controller's longest wait between two beats (a turn bounded to 250 ms).
constexpr int missed_beat_milliseconds = 600;
// How long it keeps trying to reach the port for the safe state.
constexpr auto safe_state_tries = std::chrono::seconds(10);

void put_safe_state(const std::string& port, const ControlRules& rules) {
    const auto end = std::chrono::steady_clock::now() + safe_state_tries;
    do {
        voka_box* box = nullptr;
        if (voka_open_waiting(&box, port.c_str(), 200) == VOKA_OK) {
            const int error = voka_change_relays(box, rules.controlled_mask(), rules.safe_mask());
            voka_close(box);
            if (error == VOKA_OK) return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < end);
}

[[noreturn]] void watch(int beats, pid_t controller, const std::string& port, const ControlRules& rules) {
    // The terminal's Ctrl-C and a service manager's SIGTERM are the controller's to answer.
    signal(SIGINT, SIG_IGN);
    signal(SIGTERM, SIG_IGN);
    bool armed = false;
    for (;;) {
        pollfd watched{beats, POLLIN, 0};
        const int ready = poll(&watched, 1, missed_beat_milliseconds);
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
    put_safe_state(port, rules);
    _exit(0);
}

}  // namespace

void send(int descriptor, char byte);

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
    beat_descriptor_ = ends[1];
    // A guardian gone is no reason for the controller to end on SIGPIPE.
    fcntl(beat_descriptor_, F_SETFL, O_NONBLOCK);
    return true;
}

// A beat not taken (a full pipe, a guardian gone) changes nothing for the controller.
void send(int descriptor, char byte) {
    if (write(descriptor, &byte, 1) < 0) return;
}

void Guardian::beat() {
    if (beat_descriptor_ >= 0) send(beat_descriptor_, beat_byte);
}

void Guardian::dismiss() {
    if (beat_descriptor_ < 0) return;
    send(beat_descriptor_, dismiss_byte);
    close(beat_descriptor_);
    beat_descriptor_ = -1;
}

}  // namespace voka
