#pragma once

// The few file operations the state file needs, one definition per platform
// (platform/*/state_file_system.cpp); the algorithm over them is written once, in
// state_file.cpp.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "port/simulator/state_file.h"

namespace voka::state_files {

using Handle = std::intptr_t;  // a descriptor or a handle, as the platform has it
inline constexpr Handle no_handle = -1;

enum class Found {
    ok,
    missing,      // no such file
    link,         // a symbolic link where none is followed
    not_regular,  // a folder, a FIFO, a device...
    read_only,    // the caller may not write it
    exists,       // exclusive creation met a file of that name
    busy,         // the lock stayed taken for the whole wait
    interrupted,  // a signal ended the wait for the lock
    refused,      // not allowed: no replacement can be made, or a link that may not be followed
    failed,       // anything else: see the code
};

struct Outcome {
    Found found = Found::ok;
    unsigned long code = 0;  // the platform's error number, 0 where there is none
    bool ok() const { return found == Found::ok; }
};

// What a replacement must keep of the file it replaces.
struct FileFacts {
    unsigned long owner = 0;
    unsigned long group = 0;
    unsigned long mode = 0;  // permission bits, or attributes on Windows
};

// The platform's text for an error number, appended.
void append_error_text(SimulatorError& error, unsigned long code);

// The lock beside the state file: opened without following a link and without blocking, created
// exclusively when missing, so that whoever may use the state file may lock it.
Outcome open_lock(const char* lock_path, const char* state_path, Handle& lock);
// An exclusive lock, waiting at most `milliseconds` (busy after that) by attempts repeated at
// short intervals, so that no signal or timer of the process is used (interrupted: a signal
// ended a pause).
Outcome lock_exclusively(Handle lock, unsigned milliseconds);
// Whether another run or box waits for the lock that `lock` holds (where the system lets a waiter
// make itself known; unknown elsewhere).
Waiting others_waiting(Handle lock);

// The state file for reading and, later, rewriting in place: without following a link (link),
// without blocking, only a regular file (not_regular) the caller may write (read_only).
Outcome open_state(const char* path, Handle& file, FileFacts& facts);
Outcome read_some(Handle file, char* buffer, std::size_t size, std::size_t& got);
// The target of the link `path`, followed only where the kernel's rule for shared sticky
// folders would follow it (refused otherwise): relative targets are made relative to the
// link's folder.
Outcome read_link(const char* path, char* target, std::size_t capacity);

// A new file, created exclusively (exists), never through a link; `facts` is null for a state
// file that does not exist yet. refused: the folder takes no new file from this caller.
Outcome create_temporary(const char* path, const FileFacts* facts, Handle& file);
// Gives the replacement the owner, group and mode of the file it replaces; refused where the
// caller may not give it that owner.
Outcome keep_facts(Handle file, const FileFacts& facts);
Outcome write_all(Handle file, std::string_view bytes);
// Writes `bytes` over the start of the file and cuts it to their length.
Outcome rewrite(Handle file, std::string_view bytes);
Outcome close_file(Handle file);
// Renames `from` over `to`, atomically where the platform can.
Outcome replace(const char* from, const char* to);
void remove_file(const char* path);

unsigned long process_id();

// The temporary files are "<state file>.tmp-<process>-<attempt>". Removes the ones in `folder`
// (empty: the current one) named after the state file `name` that belong to the caller and to
// a process that no longer runs (`own_process` is this one).
void remove_stale_temporaries(std::string_view folder, std::string_view name, unsigned long own_process);

// The process that made a temporary file, from the part of its name after "<state file>.tmp-".
inline bool temporary_process(std::string_view rest, unsigned long& process) {
    const std::size_t dash = rest.find('-');
    if (dash == 0 || dash == std::string_view::npos || dash > 10 || dash + 1 == rest.size()) return false;
    process = 0;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (i == dash) continue;
        if (rest[i] < '0' || rest[i] > '9') return false;
        if (i < dash) process = process * 10 + static_cast<unsigned long>(rest[i] - '0');
    }
    return true;
}

}  // namespace voka::state_files
