/*
 * Writes a whole buffer to a POSIX descriptor, retrying calls a signal interrupted and looping
 * over partial writes.
 */
#include "port/write_all.h"

#include <cerrno>

#include <unistd.h>

namespace voka {

int write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const auto written = ::write(fd, bytes.data(), static_cast<unsigned>(bytes.size()));
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // A short write leaves the rest in the view for the next pass.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

}  // namespace voka
