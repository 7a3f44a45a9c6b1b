#pragma once

namespace voka {

// Who waits for a port makes itself known on the port's lock file, so that a holder that keeps the
// port for long (a live view, a controller) lets it in at once and keeps the port otherwise: a
// read lock of the open file (OFD) on the file's first byte, which the kernel keeps apart from the
// flock of the port itself, drops when the descriptor closes, and lets any number of waiters hold.

// Marks (or unmarks) `lock_fd`'s holder as waiting: 0 or the errno.
int mark_waiting(int lock_fd, bool waiting);

// Whether another open of the lock file is marked as waiting (one fcntl).
bool others_waiting(int lock_fd);

}  // namespace voka
