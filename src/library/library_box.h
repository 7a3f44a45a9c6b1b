#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "interface/box.h"
#include "kodrun_voka.h"
#include "library/advice.h"
#include "library/port_name.h"
#include "library/shared_port.h"

namespace voka {

class Schedule;

// A voka_box: the line protocol over a port taken in turns. Each use takes a turn and lets go
// after it, unless the box holds the port; its schedules run on the hold, and closing the box
// ends them. Failures to get or keep the port leave their advice with the calling thread.
class LibraryBox {
public:
    // Opens the port `name` names and starts the box up (the lines idle, as every run of the
    // programs leaves them at its start), waiting at most `wait_milliseconds` for the turn.
    // VOKA_OK with `box` set, or a code; a box that fails to open gives back all it took.
    static int open(const PortName& name, unsigned wait_milliseconds, std::unique_ptr<LibraryBox>& box);

    LibraryBox(std::unique_ptr<SharedPort> port, std::uint16_t base);
    LibraryBox(const LibraryBox&) = delete;
    LibraryBox& operator=(const LibraryBox&) = delete;

    // How the port is reached: a VOKA_ACCESS_ kind, the base, the device or state file.
    int access_kind() const { return port_->access_kind(); }
    std::uint16_t port_base() const { return port_->port_base(); }
    std::string_view port_path() const { return port_->port_path(); }
    void set_wait(unsigned wait_milliseconds) { wait_milliseconds_ = wait_milliseconds; }

    int read(ChannelWords& words);
    // Relays 0 to 3 on where bits 0 to 3 of `mask` are set, off elsewhere.
    int set_relays(unsigned mask);
    // Relays whose bit is set in `which` to their bit of `mask`; the others left as they are,
    // in the same turn.
    int change_relays(unsigned which, unsigned mask);
    // The relays as the port's latch holds them.
    int relays(unsigned& mask);

    int hold();
    int release();
    bool held() const { return held_; }
    // Held for long: where another program or box waits for the port, lets it have its turn and
    // holds the port again (`shared` set); else nothing.
    int share_turn(bool& shared);

    // Ends the box's schedules (they take no more samples; ending them only frees them) and lets
    // go of a hold; the box is then only freed.
    int close();

    // A schedule of `rate` samples a second (an allowed rate) on the hold, taken here if the box
    // did not hold the port yet.
    int start_schedule(double rate, Schedule*& schedule);
    // Lets `schedule` go, with the hold it took.
    int end_schedule(Schedule& schedule);
    // `count` samples at `rate` on a schedule of its own, with its missed slots (when not null)
    // once it started.
    int record(double rate, voka_sample* samples, std::size_t count, unsigned long* missed);

    // For a schedule on the hold: whether this thread may drive the port, and one read.
    int check_thread() { return port_->check_thread(); }
    int read_held(ChannelWords& words) {
        words = link_.read_channels();
        return port_->lost() ? advise_from_port(*port_, VOKA_E_LOST) : VOKA_OK;
    }

private:
    // `operation` within a turn on the port (unless the box holds it), then whether the port stayed.
    template <class Operation>
    int in_turn(Operation operation);

    std::unique_ptr<SharedPort> port_;
    Box link_;
    bool held_ = false;
    unsigned wait_milliseconds_ = VOKA_DEFAULT_WAIT_MILLISECONDS;
    Schedule* schedules_ = nullptr;  // those not yet ended
};

// Lets `schedule` go, with the hold it took unless its box was closed under it.
int end_schedule(Schedule* schedule);

}  // namespace voka
