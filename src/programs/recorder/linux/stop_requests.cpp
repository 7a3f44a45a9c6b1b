#include "stop_requests.h"

#include <cerrno>
#include <csignal>

namespace voka {

namespace {

void (*stop_handler)() = nullptr;

void on_stop_signal(int) {
    const int saved_errno = errno;
    stop_handler();
    errno = saved_errno;
}

}  // namespace

// No SA_RESTART: a wait for the port ends at once.
void stop_on_requests(void (*stop)()) {
    stop_handler = stop;
    signal(SIGPIPE, SIG_IGN);
    struct sigaction action {};
    action.sa_handler = &on_stop_signal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

}  // namespace voka
