#include "port/linux/port_lock_file.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace voka {
namespace {

constexpr mode_t readable_by_all = 0644;
// Another run may create the file between our two opens, or remove it: try again, a little.
constexpr int open_attempts = 8;

int checked_regular(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        const int error = errno;
        ::close(fd);
        return -error;
    }
    if (!S_ISREG(status.st_mode)) {
        ::close(fd);
        return -EINVAL;
    }
    return fd;
}

// Read where `guarded` may be read or written; only the creator needs more.
mode_t lock_mode_beside(const char* guarded) {
    struct stat status {};
    if (guarded == nullptr || ::stat(guarded, &status) != 0) return readable_by_all;
    return static_cast<mode_t>(0600 | ((status.st_mode | (status.st_mode << 1)) & 0044));
}

}  // namespace

int open_port_lock_file(const char* path) { return open_lock_file(path, nullptr); }

int open_lock_file(const char* path, const char* guarded) {
    constexpr int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    for (int attempt = 0; attempt < open_attempts; ++attempt) {
        const int existing = ::open(path, flags);
        if (existing >= 0) return checked_regular(existing);
        if (errno != ENOENT) return -errno;
        const mode_t mode = lock_mode_beside(guarded);
        const int created = ::open(path, flags | O_CREAT | O_EXCL, mode);
        if (created >= 0) {
            // The caller's umask may have taken a read bit away.
            ::fchmod(created, mode);
            return created;
        }
        if (errno != EEXIST) return -errno;
    }
    return -EAGAIN;
}

}  // namespace voka
