#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "support/fixed_text.h"
#include "support/port_wait.h"
#include "port/simulator/simulator_state.h"

namespace voka {

namespace state_files {
// Whether others wait for a lock: known where a waiter can make itself known.
enum class Waiting : std::uint8_t { no, yes, unknown };
}  // namespace state_files

// One line for standard error, naming the file and what is wrong with it.
using SimulatorError = FixedText<2 * 4096 + 256>;

// The state file shared by runs: held under an exclusive lock (on a companion ".lock" file, so
// that the lock outlives the atomic replace) from load to save. The algorithm is the same on
// every platform (state_file.cpp), over the file operations of state_file_system.h.
class StateFile {
public:
    // How long a run waits for another to let go of the file.
    static constexpr unsigned default_lock_wait_milliseconds = port_wait_milliseconds;

    explicit StateFile(unsigned lock_wait_milliseconds = default_lock_wait_milliseconds)
        : lock_wait_milliseconds_(lock_wait_milliseconds) {}
    StateFile(const StateFile&) = delete;
    StateFile& operator=(const StateFile&) = delete;
    ~StateFile();

    // Locks and reads `path`; a missing file is the default state. On an error the file is
    // left as it was.
    bool load(std::string_view path, SimulatorState& state, SimulatorError& error);
    // How the wait for the lock of the last load ended: a busy file or a signal is not a fault of
    // the file, and a library's caller is told so apart.
    enum class LockWait : std::uint8_t { locked, busy, interrupted, failed };
    LockWait lock_wait() const { return lock_wait_; }
    // Between load and save: whether another run or box waits for the file.
    state_files::Waiting others_waiting() const;
    // Writes the state to a temporary file and renames it over the state file, keeping its
    // owner and mode; where no such replacement can be made, rewrites the file in place.
    bool save(const SimulatorState& state, SimulatorError& error);

private:
    static constexpr std::size_t path_capacity = 4096;
    static constexpr std::size_t largest_state_file = 4096;
    using Path = char[path_capacity + 32];

    bool remember_path(std::string_view path, SimulatorError& error);
    bool open_following_allowed_links(SimulatorError& error);
    bool read_and_parse(SimulatorState& state, SimulatorError& error);
    // Parses what was read (at most largest_state_file + 1 bytes); the error names file and line.
    bool parse(std::string_view text, SimulatorState& state, SimulatorError& error) const;
    bool rewrite_in_place(std::string_view text, SimulatorError& error);
    std::string_view path() const { return {path_, path_size_}; }

    unsigned lock_wait_milliseconds_;
    LockWait lock_wait_ = LockWait::failed;
    Path path_ = {};    // as named by the caller, which errors repeat
    std::size_t path_size_ = 0;
    Path target_ = {};  // the file itself, at the end of any link followed
    std::size_t target_size_ = 0;
    std::intptr_t lock_ = -1;
    std::intptr_t file_ = -1;  // the state file, while it is open
    bool exists_ = false;
    unsigned long owner_ = 0, group_ = 0, mode_ = 0;  // kept by the replacement
};

}  // namespace voka
