#pragma once

namespace voka {

// Opens the per-port lock file read-only (all flock needs), safely in a sticky folder such as
// /run/lock that every user may write: an existing file is opened without O_CREAT (under
// fs.protected_regular an O_CREAT open of another user's file there fails, root's included),
// never through a symbolic link, never truncated, and only if it is a regular file; a missing
// one is created exclusively and made readable by everyone. Answers a descriptor, or minus the
// errno (ELOOP for a link, EINVAL for something other than a regular file).
int open_port_lock_file(const char* path);

// The same for the lock beside another file: a missing lock is created readable by each class
// of user (owner, group, others) that may read or write `guarded`, so that everyone who may use
// that file may lock it; readable by everyone while `guarded` does not exist.
int open_lock_file(const char* path, const char* guarded);

}  // namespace voka
