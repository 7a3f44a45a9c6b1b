#pragma once

namespace voka {

// The user's request to stop (Ctrl-C, SIGINT, SIGTERM; a console closing on Windows) calls
// `stop`, from whichever thread the system uses for it: `stop` must be safe there (in a signal
// handler on Linux). Pipes closed under the recorder give an error, not an ended process.
void stop_on_requests(void (*stop)());

// Ends a wait of the thread that called stop_on_requests (the sampling thread) for its slot at
// once, rather than within the schedule's 0.1 s: for a stop asked from another thread, which
// asks the schedule to stop first. Linux sends that thread SIGPIPE, which the recorder handles
// (doing nothing); Windows has no such signal, and the schedule's 0.1 s it is.
void wake_sampling_thread();

}  // namespace voka
