/*
 * Writes a whole buffer to a descriptor. It goes on after short writes and EINTR, and returns 0 or
 * the first other errno.
 */
#include "whole_write.h"

#include <cerrno>

#include <unistd.h>

namespace voka {

int write_whole(int fd, std::string_view bytes, std::size_t& written) {
    // On failure, `written` holds the bytes that went out before it.
    written = 0;
    while (written < bytes.size()) {
        const ssize_t done = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (done >= 0) written += static_cast<std::size_t>(done);
        else if (errno != EINTR) return errno;
    }
    return 0;
}

// For callers that need only the error.
int write_whole(int fd, std::string_view bytes) {
    std::size_t written = 0;
    return write_whole(fd, bytes, written);
}

}  // namespace voka
