/*
 * Serves a simulated box from a state file one turn at a time. take_turn loads the state under the
 * file's lock into a new SimulatedInterface, and the reads and writes in between go to that
 * interface. end_turn writes the interface's state back and drops the file, so it relies on a
 * take_turn that succeeded. advise reports the error from the last failed load or save, unless the
 * port was lost.
 */
#include "library/simulated_shared_port.h"

#include "kodrun_voka.h"

namespace voka {

int SimulatedSharedPort::take_turn(unsigned wait_milliseconds) {
    // Cleared so that advise speaks only of this turn.
    error_ = {};
    SimulatorState state;
    file_.emplace(wait_milliseconds);
    if (!file_->load(path_, state, error_)) {
        // Read before the reset: a busy or interrupted wait has its own code, and any other
        // failure is a simulator one.
        const StateFile::LockWait wait = file_->lock_wait();
        file_.reset();
        if (wait == StateFile::LockWait::busy) return VOKA_E_BUSY;
        if (wait == StateFile::LockWait::interrupted) return VOKA_E_INTERRUPTED;
        return VOKA_E_SIMULATOR;
    }
    interface_.emplace(state, -1);
    // A new box each turn, on the port the box was started on.
    interface_->request_access(base_, 2);
    return VOKA_OK;
}

int SimulatedSharedPort::end_turn() {
    const bool saved = file_->save(interface_->state(), error_);
    file_.reset();
    return saved ? VOKA_OK : VOKA_E_SIMULATOR;
}

SharedPort::Waiters SimulatedSharedPort::waiters() {
    if (!file_) return Waiters::none;
    switch (file_->others_waiting()) {
        case state_files::Waiting::no: return Waiters::none;
        case state_files::Waiting::yes: return Waiters::some;
        case state_files::Waiting::unknown: break;
    }
    return Waiters::unknown;
}

int SimulatedSharedPort::access_kind() const { return VOKA_ACCESS_SIMULATED; }

// Any thread may drive the simulated port.
int SimulatedSharedPort::check_thread() { return VOKA_OK; }

void SimulatedSharedPort::advise(AdviceText& advice) const {
    // Losing the port takes precedence over any stored error.
    if (lost()) {
        advice.append(path_);
        advice.append(": the simulated port went away, as its lose_after line asks");
        return;
    }
    advice.append(error_.view());
}

}  // namespace voka
