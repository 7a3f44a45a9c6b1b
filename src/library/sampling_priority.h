#pragma once

namespace voka {

// The scheduling of a thread that takes samples at `rate` a second (0: back to back), raised
// where the system already lets the user have it: one rule for every program that samples.
// Nothing is asked for and nothing is said: where it is not allowed, the thread keeps its
// scheduling. Linux: SCHED_FIFO at a modest priority, within RLIMIT_RTPRIO where that limit is
// the permission. Windows: a higher thread priority. Only for a steady rate whose thread sleeps
// most of each period: a thread of raised priority that never sleeps would starve the machine's
// other work. Answers whether it was raised; what it replaced is kept in the thread's own
// storage until restore_sampling_priority, in the same thread, puts it back.
bool raise_sampling_priority(double rate);
// Puts back the calling thread's scheduling raise_sampling_priority replaced; nothing where it
// raised none.
void restore_sampling_priority();

}  // namespace voka
