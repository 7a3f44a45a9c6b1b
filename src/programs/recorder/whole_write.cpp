#include "whole_write.h"

#include <cerrno>

#include <unistd.h>

namespace voka {

int write_whole(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (written >= 0) done += static_cast<std::size_t>(written);
        else if (errno != EINTR) return errno;
    }
    return 0;
}

}  // namespace voka
