#include "port/linux/waiting_mark.h"

#include <cerrno>

#include <fcntl.h>

namespace voka {
namespace {

struct flock first_byte(short type) {
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = 0;
    range.l_len = 1;
    return range;
}

}  // namespace

int mark_waiting(int lock_fd, bool waiting) {
    struct flock mark = first_byte(waiting ? F_RDLCK : F_UNLCK);
    return ::fcntl(lock_fd, F_OFD_SETLK, &mark) == 0 ? 0 : errno;
}

bool others_waiting(int lock_fd) {
    // A write lock would conflict with any waiter's read lock: the kernel names one if there is.
    struct flock probe = first_byte(F_WRLCK);
    return ::fcntl(lock_fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
}

}  // namespace voka
