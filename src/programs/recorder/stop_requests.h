#pragma once

namespace voka {

// The user's request to stop (Ctrl-C, SIGINT, SIGTERM; a console closing on Windows) calls
// `stop`, from whichever thread the system uses for it: `stop` must be safe there (in a signal
// handler on Linux). Pipes closed under the recorder give an error, not an ended process.
void stop_on_requests(void (*stop)());

}  // namespace voka
