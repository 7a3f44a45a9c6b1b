/*
 * Opens a box over a simulated or hardware port and runs each box operation through in_turn. That
 * function takes the port's turn around the operation unless the box already holds it, then checks
 * whether the port was lost. hold and release keep one turn across many operations, and share_turn
 * gives the turn up and takes it back when others wait. Schedules sit in a newest-first list
 * linked through next_of_box. start_schedule notes in each schedule whether it took the hold, so
 * ending that schedule releases only a hold it took, and close detaches every listed schedule
 * before letting go.
 */
#include "library/library_box.h"

#include <chrono>
#include <new>
#include <thread>
#include <string>
#include <utility>

#include "library/advice.h"
#include "library/hardware_port_opening.h"
#include "library/sample_wait.h"
#include "library/schedule.h"
#include "library/simulated_shared_port.h"

namespace voka {
namespace {

// The simulated box answers on the first port's base.
constexpr std::uint16_t simulated_base = 0x378;
// The relays are the latch's low four bits, matching bits 0 to 3 that set_relays writes; relays()
// drops the upper bits, so a latch of 0xF5 reads as mask 0x5.
constexpr unsigned relay_mask = 0x0F;
// Longer than the longest pause of a waiter polling the lock (2 ms).
constexpr std::chrono::microseconds hand_over{2500};

}  // namespace

int LibraryBox::open(const PortName& name, unsigned wait_milliseconds, std::unique_ptr<LibraryBox>& box) {
    // Cleared first so that every failing path leaves the caller with no box.
    box.reset();
    std::unique_ptr<LibraryBox> opened;
    try {
        if (name.kind == PortName::Kind::simulated) {
            opened = std::make_unique<LibraryBox>(std::make_unique<SimulatedSharedPort>(std::string(name.path)),
                                                  simulated_base);
        } else {
            std::unique_ptr<SharedPort> hardware;
            if (const int error = open_hardware_port(name, hardware); error != VOKA_OK) {
                // When the failed open still produced a port, that port's own advice is left for
                // the thread; otherwise the bare code is returned.
                return hardware != nullptr ? advise_from_port(*hardware, error) : error;
            }
            const std::uint16_t base = hardware->port_base();
            opened = std::make_unique<LibraryBox>(std::move(hardware), base);
        }
    } catch (const std::bad_alloc&) {
        // Covers the allocations above, including the path string copy; `box` stays empty and
        // nothing is held.
        return VOKA_E_NO_MEMORY;
    }
    // The caller's wait applies only to the turn taken for startup; the next line restores the
    // default for later uses.
    opened->wait_milliseconds_ = wait_milliseconds;
    // The result of interface_init is discarded, so only a refused turn or a lost port fails the
    // open; on failure `opened` is destroyed, taking the port with it.
    const int error = opened->in_turn([](Box& link) { static_cast<void>(link.interface_init()); });
    if (error != VOKA_OK) return error;
    opened->wait_milliseconds_ = VOKA_DEFAULT_WAIT_MILLISECONDS;
    box = std::move(opened);
    return VOKA_OK;
}

// link_ is built on *port_, so port_ must be declared before link_, since members are initialised
// in declaration order.
LibraryBox::LibraryBox(std::unique_ptr<SharedPort> port, std::uint16_t base)
    : port_(std::move(port)), link_(*port_, base) {}

template <class Operation>
int LibraryBox::in_turn(Operation operation) {
    // The thread check comes before any turn is taken.
    if (const int error = port_->check_thread(); error != VOKA_OK) return error;
    if (!held_) {
        if (const int error = port_->take_turn(wait_milliseconds_); error != VOKA_OK) {
            return advise_from_port(*port_, error);
        }
    }
    operation(link_);
    // Loss is checked after the operation, so the operation has already run on a port that may
    // have gone.
    int result = port_->lost() ? advise_from_port(*port_, VOKA_E_LOST) : VOKA_OK;
    if (!held_) {
        // The turn is ended even after a loss; an end failure is reported only when nothing failed
        // before it, so the loss advice wins.
        const int ended = port_->end_turn();
        if (ended != VOKA_OK && result == VOKA_OK) result = advise_from_port(*port_, ended);
    }
    return result;
}

int LibraryBox::read(ChannelWords& words) {
    return in_turn([&](Box& link) { words = link.read_channels(); });
}

int LibraryBox::set_relays(unsigned mask) {
    return in_turn([&](Box& link) {
        for (std::size_t relay = 0; relay < relay_count; ++relay) {
            // Bit r of `mask` gives relay r; mask 0x5 turns relays 0 and 2 on and the rest off.
            link.set_relay_state(relay, (mask >> relay) & 1u);
        }
        // All states are set first and then written once, in the same turn.
        link.write_relays();
    });
}

int LibraryBox::change_relays(unsigned which, unsigned mask) {
    return in_turn([&](Box& link) {
        // Both masks are cut to 8 bits, so bits above bit 7 are ignored.
        link.change_relays(static_cast<std::uint8_t>(which), static_cast<std::uint8_t>(mask));
    });
}

int LibraryBox::relays(unsigned& mask) {
    std::uint8_t latch = 0;
    const int error = in_turn([&](Box& link) { latch = link.data_latch(); });
    // On failure `mask` is left as the caller had it.
    if (error == VOKA_OK) mask = latch & relay_mask;
    return error;
}

int LibraryBox::hold() {
    // Holding again takes no second turn.
    if (held_) return VOKA_OK;
    if (const int error = port_->check_thread(); error != VOKA_OK) return error;
    if (const int error = port_->take_turn(wait_milliseconds_); error != VOKA_OK) {
        return advise_from_port(*port_, error);
    }
    held_ = true;
    return VOKA_OK;
}

int LibraryBox::release() {
    if (!held_) return VOKA_E_NOT_HELD;
    // Cleared before ending the turn, so the box counts as unheld even if end_turn fails.
    held_ = false;
    const int error = port_->end_turn();
    return error == VOKA_OK ? VOKA_OK : advise_from_port(*port_, error);
}

int LibraryBox::share_turn(bool& shared) {
    shared = false;
    if (!held_) return VOKA_E_NOT_HELD;
    const SharedPort::Waiters waiters = port_->waiters();
    // With nobody waiting, the hold is kept and `shared` stays false.
    if (waiters == SharedPort::Waiters::none) return VOKA_OK;
    shared = true;
    if (const int error = release(); error != VOKA_OK) return error;
    // A waiter that polls the lock looks again within this; one the system queues has it at once.
    if (waiters == SharedPort::Waiters::some) std::this_thread::sleep_for(hand_over);
    // If retaking fails, the box is left unheld and `shared` stays true.
    return hold();
}

int LibraryBox::close() {
    for (Schedule* schedule = schedules_; schedule != nullptr; schedule = schedule->next_of_box) {
        schedule->detach();
    }
    // The list is emptied, so a later end_schedule on a detached schedule finds nothing to unlink.
    schedules_ = nullptr;
    return held_ ? release() : VOKA_OK;
}

int LibraryBox::start_schedule(double rate, Schedule*& schedule) {
    schedule = nullptr;
    // Recorded in the schedule so that ending it releases only a hold taken here.
    const bool took_hold = !held_;
    if (took_hold) {
        if (const int error = hold(); error != VOKA_OK) return error;
    }
    // prepare_waits is skipped for a rate of 0 or below.
    if (rate > 0) prepare_waits();
    schedule = new (std::nothrow) Schedule(*this, took_hold, rate);
    if (schedule != nullptr) {
        schedule->next_of_box = schedules_;
        schedules_ = schedule;
        return VOKA_OK;
    }
    // If the allocation fails, a hold taken above is given back.
    if (took_hold) release();
    return VOKA_E_NO_MEMORY;
}

int LibraryBox::end_schedule(Schedule& schedule) {
    // Unlinks through a pointer to the link; a schedule not in the list leaves the list unchanged.
    for (Schedule** link = &schedules_; *link != nullptr; link = &(*link)->next_of_box) {
        if (*link == &schedule) {
            *link = schedule.next_of_box;
            break;
        }
    }
    // If the hold was already released under the schedule, this release gives VOKA_E_NOT_HELD.
    return schedule.took_hold() ? release() : VOKA_OK;
}

int LibraryBox::record(double rate, voka_sample* samples, std::size_t count, unsigned long* missed) {
    Schedule* schedule = nullptr;
    if (const int error = start_schedule(rate, schedule); error != VOKA_OK) return error;
    // A null buffer is refused only when count > 0; a null buffer with count 0 goes through to
    // take.
    const int taken = samples == nullptr && count > 0 ? refuse_argument("no room for the samples (a null pointer)")
                                                      : schedule->take(samples, count, nullptr);
    // The missed count is reported even when taking failed.
    if (missed != nullptr) *missed = static_cast<unsigned long>(schedule->missed());
    // The free function ends the schedule, releases the hold it took and frees it.
    const int ended = voka::end_schedule(schedule);
    // A taking error is reported ahead of an ending error.
    return taken != VOKA_OK ? taken : ended;
}

int end_schedule(Schedule* schedule) {
    if (schedule == nullptr) return VOKA_OK;
    LibraryBox* const box = schedule->box();
    // A schedule detached by close has no box, so it is only freed.
    const int error = box != nullptr ? box->end_schedule(*schedule) : VOKA_OK;
    delete schedule;
    return error;
}

}  // namespace voka
