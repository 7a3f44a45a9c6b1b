#pragma once

#include <cstdint>
#include <string_view>

#include "interface/port_access.h"
#include "support/fixed_text.h"

namespace voka {

// Advice for a caller, one line without its end.
using AdviceText = FixedText<640>;

// A port that a library box takes in turns: the line protocol's accesses happen between
// take_turn and end_turn. Answers are VOKA_OK or a negative VOKA_E_ code.
class SharedPort : public PortAccess {
public:
    virtual ~SharedPort() = default;
    // Waits at most `wait_milliseconds` for another holder.
    virtual int take_turn(unsigned wait_milliseconds) = 0;
    virtual int end_turn() = 0;
    // During a turn: whether another program or box waits for the port. Unknown where a waiter
    // cannot be seen (a Windows mutex, which hands itself to the first waiter when let go).
    enum class Waiters : std::uint8_t { none, some, unknown };
    virtual Waiters waiters() = 0;
    // Whether the calling thread may drive the port now.
    virtual int check_thread() = 0;
    // How the port is reached: a VOKA_ACCESS_ kind, the base address, the device or state file.
    virtual int access_kind() const = 0;
    virtual std::uint16_t port_base() const = 0;
    virtual std::string_view port_path() const = 0;
    // Why the last turn, open or access failed, as the programs would say it.
    virtual void advise(AdviceText& advice) const = 0;
};

}  // namespace voka
