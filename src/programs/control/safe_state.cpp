/*
 * Opens a box of its own on the port and changes the relays, retrying until one change succeeds or
 * the bound has passed.
 */
#include "safe_state.h"

#include <thread>

#include "kodrun_voka.h"

namespace voka {

bool put_safe_state_afresh(const std::string& port, unsigned which, unsigned mask, std::chrono::milliseconds bound,
                           const std::function<void()>& between) {
    const auto end = std::chrono::steady_clock::now() + bound;
    // A do loop, so one try is made even with a zero bound.
    do {
        between();
        voka_box* box = nullptr;
        if (voka_open_waiting(&box, port.c_str(), 100) == VOKA_OK) {
            const int error = voka_change_relays(box, which, mask);
            // The box is closed whether or not the change took.
            voka_close(box);
            if (error == VOKA_OK) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

}  // namespace voka
