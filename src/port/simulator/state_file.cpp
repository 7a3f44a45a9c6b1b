/*
 * Keeps a state file that runs share, under an exclusive lock on "<path>.lock". load takes that
 * lock, waiting up to lock_wait_milliseconds_, then follows any symbolic links to target_, reads
 * at most largest_state_file + 1 bytes and parses them. save then formats the state, writes it to
 * a fresh temporary file beside target_ carrying the old owner, group and mode, and replaces
 * target_ with it; where the platform layer refuses that, it rewrites the open file in place. save
 * relies on what load left behind (the lock, file_, target_, exists_ and the file's facts), and
 * the lock is held until the destructor closes its handle.
 */
#include "port/simulator/state_file.h"

#include <charconv>
#include <cstring>

#include "port/simulator/state_file_system.h"
#include "support/seconds_text.h"

namespace voka {
namespace {

using state_files::Found;
using state_files::Outcome;

// As many links as the kernel follows in one path.
constexpr int most_links = 40;
// Exclusive creation meets an existing name only when one is planted or left by a run with the
// same process number: a few further names are enough.
constexpr unsigned temporary_attempts = 100;

// Builds "file: problem" and appends ": " with the system's text for code; a code of 0 means no
// system text.
void describe(SimulatorError& error, std::string_view file, std::string_view problem, unsigned long code = 0) {
    error.append(file);
    error.append(": ");
    error.append(problem);
    if (code != 0) {
        error.append(": ");
        state_files::append_error_text(error, code);
    }
}

// Returns the length of the folder prefix including its separator: "dir/state" gives 4, a bare
// "state" gives 0. On Windows a drive letter also ends it, so "C:state" gives 2.
std::size_t folder_end(std::string_view path) {
    const std::size_t slash = path.find_last_of(
#ifdef _WIN32
        "/\\:"
#else
        "/"
#endif
    );
    return slash == std::string_view::npos ? 0 : slash + 1;
}

// "<target>.tmp-<process>-<attempt>", NUL-terminated.
void temporary_name(char* out, std::string_view target, unsigned long process, unsigned attempt) {
    // out is a Path, path_capacity + 32 bytes. For a target "s" with process 812 and attempt 0,
    // the result is "s.tmp-812-0".
    std::memcpy(out, target.data(), target.size());
    char* end = out + target.size();
    std::memcpy(end, ".tmp-", 5);
    // to_chars is given at most 25 characters, enough for the digits of any unsigned long of 64
    // bits or fewer.
    end = std::to_chars(end + 5, end + 30, process).ptr;
    *end++ = '-';
    end = std::to_chars(end, end + 12, attempt).ptr;
    *end = '\0';
}

}  // namespace

// Closing the lock's handle is what lets the next run in, since nothing else here unlocks it.
StateFile::~StateFile() {
    if (file_ != state_files::no_handle) state_files::close_file(file_);
    if (lock_ != state_files::no_handle) state_files::close_file(lock_);
}

bool StateFile::remember_path(std::string_view path, SimulatorError& error) {
    // An embedded NUL is refused because the name is kept NUL-terminated; an over-long path would
    // not fit in Path.
    if (path.empty() || path.size() > path_capacity || path.find('\0') != std::string_view::npos) {
        describe(error, path, "not a usable state file path");
        return false;
    }
    std::memcpy(path_, path.data(), path.size());
    path_[path.size()] = '\0';
    path_size_ = path.size();
    // target_ starts as the caller's path; following links later replaces it, while path_ stays as
    // written for the messages.
    std::memcpy(target_, path_, path_size_ + 1);
    target_size_ = path_size_;
    return true;
}

state_files::Waiting StateFile::others_waiting() const {
    // Before a load has opened the lock there is nothing to ask, so the answer is no.
    return lock_ != state_files::no_handle ? state_files::others_waiting(lock_) : state_files::Waiting::no;
}

bool StateFile::load(std::string_view path, SimulatorState& state, SimulatorError& error) {
    if (!remember_path(path, error)) return false;

    // The lock is named after the file as the caller names it.
    Path lock_path;
    // path_ is at most 4096 bytes, so adding ".lock" and its NUL (6 bytes) fits in the 32 bytes
    // Path has to spare.
    std::memcpy(lock_path, path_, path_size_);
    std::memcpy(lock_path + path_size_, ".lock", 6);
    Outcome outcome = state_files::open_lock(lock_path, path_, lock_);
    switch (outcome.found) {
        case Found::ok: break;
        case Found::link: describe(error, lock_path, "the lock file is a symbolic link, which is never followed"); return false;
        case Found::not_regular: describe(error, lock_path, "the lock file is not a regular file"); return false;
        default: describe(error, lock_path, "cannot open the lock file", outcome.code); return false;
    }
    // The lock is taken before the file is opened or read, so no other run can change it between
    // this run's read and its save.
    outcome = state_files::lock_exclusively(lock_, lock_wait_milliseconds_);
    // Recorded before any return below, so lock_wait() still tells the caller why a failed load
    // failed.
    lock_wait_ = outcome.ok()                             ? LockWait::locked
                 : outcome.found == Found::busy        ? LockWait::busy
                 : outcome.found == Found::interrupted ? LockWait::interrupted
                                                       : LockWait::failed;
    if (outcome.found == Found::interrupted) {
        error.append(path);
        error.append(": a signal interrupted the wait for its lock");
        return false;
    }
    if (outcome.found == Found::busy) {
        error.append(path);
        error.append(": busy: another run has held its lock for ");
        append_seconds(error, lock_wait_milliseconds_);
        error.append(" seconds");
        return false;
    }
    if (!outcome.ok()) {
        describe(error, lock_path, "cannot lock", outcome.code);
        return false;
    }

    if (!open_following_allowed_links(error)) return false;
    // With no file, the default state is loaded and save later creates the file.
    if (!exists_) {
        state = SimulatorState{};
        return true;
    }
    return read_and_parse(state, error);
}

bool StateFile::open_following_allowed_links(SimulatorError& error) {
    // links counts the links already followed: a link is read and followed at most 40 times, and a
    // link met after the 40th is refused.
    for (int links = 0;; ++links) {
        state_files::FileFacts facts;
        const Outcome outcome = state_files::open_state(target_, file_, facts);
        switch (outcome.found) {
            case Found::ok:
                exists_ = true;
                owner_ = facts.owner;
                group_ = facts.group;
                mode_ = facts.mode;
                return true;
            case Found::missing:
                // Only the named path itself may be missing; a missing file at the end of a link
                // is an error, so no file is ever created through a link.
                if (links == 0) return true;
                describe(error, path(), "a symbolic link to a missing file: no state file is created through a link");
                return false;
            case Found::link: break;
            case Found::not_regular: describe(error, path(), "not a regular file"); return false;
            case Found::read_only:
                describe(error, path(), "read-only: a state file this user may not write is left as it is", outcome.code);
                return false;
            default: describe(error, path(), "cannot read", outcome.code); return false;
        }
        if (links == most_links) {
            describe(error, path(), "too many symbolic links");
            return false;
        }
        Path next;
        const Outcome followed = state_files::read_link(target_, next, path_capacity);
        if (followed.found == Found::refused) {
            describe(error, path(),
                     "a symbolic link in a shared sticky folder that belongs neither to this user nor to the folder's "
                     "owner: not followed");
            return false;
        }
        if (!followed.ok()) {
            describe(error, path(), "cannot read the symbolic link", followed.code);
            return false;
        }
        // next is taken as NUL-terminated; the loop then opens the link's target.
        target_size_ = std::strlen(next);
        std::memcpy(target_, next, target_size_ + 1);
    }
}

bool StateFile::read_and_parse(SimulatorState& state, SimulatorError& error) {
    // One byte more than the limit, so a file of exactly largest_state_file bytes is read whole,
    // while a larger one fills the buffer and parse refuses it as too large.
    char text[largest_state_file + 1];
    std::size_t size = 0;
    while (size < sizeof text) {
        std::size_t got = 0;
        const Outcome outcome = state_files::read_some(file_, text + size, sizeof text - size, got);
        if (!outcome.ok()) {
            describe(error, path(), "cannot read", outcome.code);
            return false;
        }
        // A read of 0 bytes is the end of the file.
        if (got == 0) break;
        size += got;
    }
    return parse({text, size}, state, error);
}

bool StateFile::parse(std::string_view text, SimulatorState& state, SimulatorError& error) const {
    if (text.size() > largest_state_file) {
        describe(error, path(), "too large for a state file");
        return false;
    }
    const StateParseError parse_error = parse_simulator_state(text, state);
    if (parse_error.line == 0) return true;
    error.append(path());
    error.append(':');
    // Makes "path:line: problem"; the line number's digits are written straight into the error's
    // free space.
    error.commit(std::to_chars(error.end(), error.limit(), parse_error.line).ptr);
    error.append(": ");
    error.append(parse_error.problem);
    return false;
}

bool StateFile::save(const SimulatorState& state, SimulatorError& error) {
    const StateText text = format_simulator_state(state);
    const std::string_view target(target_, target_size_);
    const std::size_t folder_size = folder_end(target);
    // Killed runs leave their temporary files behind; this run holds the lock, so none of this
    // user's runs on this file is writing one.
    const unsigned long process = state_files::process_id();
    // This run's process number is passed along with the folder and the file's base name.
    state_files::remove_stale_temporaries(target.substr(0, folder_size), target.substr(folder_size), process);

    const state_files::FileFacts facts{owner_, group_, mode_};
    Path temporary_path;
    state_files::Handle temporary = state_files::no_handle;
    // Starting at exists makes the loop try at least once; it goes on to the next name only while
    // a name already exists, for attempts 0 to 99.
    Outcome outcome{Found::exists};
    for (unsigned attempt = 0; attempt < temporary_attempts && outcome.found == Found::exists; ++attempt) {
        temporary_name(temporary_path, target, process, attempt);
        // The old facts are passed only when the file exists; a new file gets none.
        outcome = state_files::create_temporary(temporary_path, exists_ ? &facts : nullptr, temporary);
    }
    // Where the temporary is refused and there is no file to rewrite, the error below is reported
    // instead.
    if (outcome.found == Found::refused && exists_) return rewrite_in_place(text.view(), error);
    if (!outcome.ok()) {
        describe(error, path(), "cannot create a temporary file beside it", outcome.code);
        return false;
    }
    if (exists_) {
        outcome = state_files::keep_facts(temporary, facts);
        if (outcome.found == Found::refused) {
            state_files::close_file(temporary);
            state_files::remove_file(temporary_path);
            return rewrite_in_place(text.view(), error);
        }
    }
    if (outcome.ok()) outcome = state_files::write_all(temporary, text.view());
    // The temporary is closed even after a failed write; a close error is reported only if the
    // write itself succeeded.
    const Outcome closed = state_files::close_file(temporary);
    if (outcome.ok()) outcome = closed;
    if (!outcome.ok()) {
        describe(error, temporary_path, "cannot write", outcome.code);
        state_files::remove_file(temporary_path);
        return false;
    }
    // Some platforms cannot replace a file that is open.
    if (file_ != state_files::no_handle) {
        state_files::close_file(file_);
        file_ = state_files::no_handle;
    }
    // Replacing target_ rather than path_ leaves a followed link in place, now pointing at the new
    // content.
    outcome = state_files::replace(temporary_path, target_);
    if (!outcome.ok()) {
        describe(error, path(), "cannot replace", outcome.code);
        state_files::remove_file(temporary_path);
        return false;
    }
    return true;
}

// Not atomic for readers that take no lock, but keeps the file's owner, mode and identity.
bool StateFile::rewrite_in_place(std::string_view text, SimulatorError& error) {
    // file_ is still open here, because both calls to this come before save closes it.
    const Outcome outcome = state_files::rewrite(file_, text);
    if (!outcome.ok()) {
        describe(error, path(), "cannot rewrite", outcome.code);
        return false;
    }
    return true;
}

}  // namespace voka
