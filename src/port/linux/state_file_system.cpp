#include "port/simulator/state_file_system.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <cstdio>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "port/linux/port_lock_file.h"
#include "port/monotonic_clock.h"
#include "port/linux/waiting_mark.h"
#include "port/write_all.h"

namespace voka::state_files {
namespace {

Outcome failure(int error_number) { return {Found::failed, static_cast<unsigned long>(error_number)}; }
Outcome from_errno() { return failure(errno); }

int fd_of(Handle handle) { return static_cast<int>(handle); }

// Attempts at growing intervals up to this one, which bounds how long the file stays idle after
// its holder lets go.
constexpr std::int64_t longest_lock_interval = 2'000'000;

// The kernel's rule for links in shared folders (fs.protected_symlinks): in a sticky folder
// anyone may write, a link is followed only by its owner or when the folder's owner made it.
bool may_follow(const char* link, const struct stat& link_status) {
    const char* const slash = std::strrchr(link, '/');
    char folder[4200];
    if (slash == nullptr) {
        std::memcpy(folder, ".", 2);
    } else {
        const std::size_t size = slash == link ? 1 : static_cast<std::size_t>(slash - link);
        if (size >= sizeof folder) return false;
        std::memcpy(folder, link, size);
        folder[size] = '\0';
    }
    struct stat folder_status {};
    if (::stat(folder, &folder_status) != 0) return false;
    const bool shared = (folder_status.st_mode & S_ISVTX) != 0 && (folder_status.st_mode & S_IWOTH) != 0;
    return !shared || link_status.st_uid == ::geteuid() || link_status.st_uid == folder_status.st_uid;
}

}  // namespace

void append_error_text(SimulatorError& error, unsigned long code) { error.append(std::strerror(static_cast<int>(code))); }

Outcome open_lock(const char* lock_path, const char* state_path, Handle& lock) {
    const int fd = open_lock_file(lock_path, state_path);
    if (fd >= 0) {
        lock = fd;
        return {};
    }
    if (fd == -ELOOP) return {Found::link};
    if (fd == -EINVAL) return {Found::not_regular};
    return failure(-fd);
}

Outcome lock_exclusively(Handle lock, unsigned milliseconds) {
    // Uncontended, the lock costs one call.
    if (::flock(fd_of(lock), LOCK_EX | LOCK_NB) == 0) return {};
    if (errno != EWOULDBLOCK) return from_errno();
    // The thread's signals are held back while it is awake and let in only during each pause
    // (ppoll with its own mask), so that one arriving between two pauses ends the next one.
    sigset_t all{};
    sigfillset(&all);
    sigset_t own{};
    ::pthread_sigmask(SIG_BLOCK, &all, &own);
    const std::int64_t deadline = monotonic_nanoseconds() + std::int64_t{milliseconds} * 1'000'000;
    std::int64_t interval = 500'000;
    Outcome outcome{Found::busy};
    // Known as waiting while it waits, so that a holder that keeps the box for long lets it in.
    mark_waiting(fd_of(lock), true);
    for (;;) {
        const std::int64_t left = deadline - monotonic_nanoseconds();
        if (left <= 0) break;
        const std::int64_t pause = interval < left ? interval : left;
        const timespec span{static_cast<time_t>(pause / 1'000'000'000), static_cast<long>(pause % 1'000'000'000)};
        if (::ppoll(nullptr, 0, &span, &own) < 0 && errno == EINTR) {
            outcome = {Found::interrupted};
            break;
        }
        interval = interval * 2 < longest_lock_interval ? interval * 2 : longest_lock_interval;
        if (::flock(fd_of(lock), LOCK_EX | LOCK_NB) == 0) {
            outcome = {};
            break;
        }
        if (errno != EWOULDBLOCK) {
            outcome = from_errno();
            break;
        }
    }
    mark_waiting(fd_of(lock), false);
    ::pthread_sigmask(SIG_SETMASK, &own, nullptr);
    return outcome;
}

Waiting others_waiting(Handle lock) { return voka::others_waiting(fd_of(lock)) ? Waiting::yes : Waiting::no; }

Outcome open_state(const char* path, Handle& file, FileFacts& facts) {
    // Read-write: a file this user may not write is found here, before the run. Not blocking:
    // a FIFO opens at once, and is then refused.
    const int fd = ::open(path, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int error_number = errno;
        switch (error_number) {
            case ENOENT: return {Found::missing};
            case ELOOP: return {Found::link};
            case EISDIR:
            case ENXIO: return {Found::not_regular};
            case EACCES:
            case EPERM:
            case EROFS: {
                // Readable but not writable, or not even readable.
                const int readable = ::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
                if (readable < 0) return failure(error_number);
                ::close(readable);
                return {Found::read_only, static_cast<unsigned long>(error_number)};
            }
            default: return failure(error_number);
        }
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        const Outcome outcome = from_errno();
        ::close(fd);
        return outcome;
    }
    if (!S_ISREG(status.st_mode) || (status.st_mode & 0222) == 0) {
        ::close(fd);
        // Root may open a file without write permission: its mode still says read-only.
        return {S_ISREG(status.st_mode) ? Found::read_only : Found::not_regular};
    }
    file = fd;
    facts = {status.st_uid, status.st_gid, status.st_mode & 0777};
    return {};
}

Outcome read_some(Handle file, char* buffer, std::size_t size, std::size_t& got) {
    for (;;) {
        const ssize_t count = ::read(fd_of(file), buffer, size);
        if (count >= 0) {
            got = static_cast<std::size_t>(count);
            return {};
        }
        if (errno != EINTR) return from_errno();
    }
}

Outcome read_link(const char* path, char* target, std::size_t capacity) {
    struct stat status {};
    if (::lstat(path, &status) != 0) return from_errno();
    if (!may_follow(path, status)) return {Found::refused};
    // A relative target is relative to the link's folder.
    const char* const slash = std::strrchr(path, '/');
    const std::size_t folder = slash == nullptr ? 0 : static_cast<std::size_t>(slash - path) + 1;
    const ssize_t size = ::readlink(path, target + folder, capacity - folder);
    if (size < 0) return from_errno();
    if (static_cast<std::size_t>(size) >= capacity - folder) return failure(ENAMETOOLONG);
    if (target[folder] == '/') {
        std::memmove(target, target + folder, static_cast<std::size_t>(size));
        target[size] = '\0';
    } else {
        std::memcpy(target, path, folder);
        target[folder + static_cast<std::size_t>(size)] = '\0';
    }
    return {};
}

Outcome create_temporary(const char* path, const FileFacts* facts, Handle& file) {
    // A new state file takes the usual mode for data, less the umask; a replacement is private
    // until it has the mode of the file it replaces.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                          facts == nullptr ? 0666 : 0600);
    if (fd >= 0) {
        file = fd;
        return {};
    }
    const int error_number = errno;
    if (error_number == EEXIST) return {Found::exists};
    if (error_number == EACCES || error_number == EPERM) return {Found::refused, static_cast<unsigned long>(error_number)};
    return failure(error_number);
}

Outcome keep_facts(Handle file, const FileFacts& facts) {
    // The owner first: a change of owner may clear mode bits.
    if (::fchown(fd_of(file), static_cast<uid_t>(facts.owner), static_cast<gid_t>(facts.group)) != 0) {
        return errno == EPERM ? Outcome{Found::refused, EPERM} : from_errno();
    }
    if (::fchmod(fd_of(file), static_cast<mode_t>(facts.mode)) != 0) return from_errno();
    return {};
}

Outcome write_all(Handle file, std::string_view bytes) {
    errno = voka::write_all(fd_of(file), bytes);
    return errno == 0 ? Outcome{} : from_errno();
}

Outcome rewrite(Handle file, std::string_view bytes) {
    off_t offset = 0;
    while (!bytes.empty()) {
        const ssize_t written = ::pwrite(fd_of(file), bytes.data(), bytes.size(), offset);
        if (written < 0) {
            if (errno == EINTR) continue;
            return from_errno();
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
        offset += written;
    }
    if (::ftruncate(fd_of(file), offset) != 0) return from_errno();
    return {};
}

Outcome close_file(Handle file) { return ::close(fd_of(file)) == 0 ? Outcome{} : from_errno(); }

Outcome replace(const char* from, const char* to) { return ::rename(from, to) == 0 ? Outcome{} : from_errno(); }

void remove_file(const char* path) { ::unlink(path); }

unsigned long process_id() { return static_cast<unsigned long>(::getpid()); }

void remove_stale_temporaries(std::string_view folder, std::string_view name, unsigned long own_process) {
    char folder_path[4200];
    if (folder.size() >= sizeof folder_path) return;
    if (folder.empty()) {
        std::memcpy(folder_path, ".", 2);
    } else {
        std::memcpy(folder_path, folder.data(), folder.size());
        folder_path[folder.size()] = '\0';
    }
    const int directory = ::open(folder_path, O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    if (directory < 0) return;
    uid_t caller = 0;
    bool caller_known = false;
    // Read without the C library's directory stream, which would allocate its buffer.
    alignas(8) char entries[4096];
    for (;;) {
        const long size = ::syscall(SYS_getdents64, directory, entries, sizeof entries);
        if (size <= 0) break;
        for (long offset = 0; offset < size;) {
            const auto* entry = reinterpret_cast<const dirent64*>(entries + offset);
            offset += entry->d_reclen;
            const std::string_view entry_name(entry->d_name);
            unsigned long process = 0;
            if (entry_name.size() <= name.size() + 5 || entry_name.compare(0, name.size(), name) != 0 ||
                entry_name.compare(name.size(), 5, ".tmp-") != 0 ||
                !temporary_process(entry_name.substr(name.size() + 5), process) || process == own_process) {
                continue;
            }
            struct stat status {};
            if (::fstatat(directory, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode)) continue;
            if (!caller_known) {
                caller = ::geteuid();
                caller_known = true;
            }
            if (status.st_uid != caller) continue;
            // A run of this user on another name of this file may be writing it.
            const bool running = process <= 0x7fffffff && (::kill(static_cast<pid_t>(process), 0) == 0 || errno != ESRCH);
            if (running) continue;
            ::unlinkat(directory, entry->d_name, 0);
        }
    }
    ::close(directory);
}

}  // namespace voka::state_files
