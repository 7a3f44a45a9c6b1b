#include "stop_requests.h"

#include <cerrno>
#include <csignal>

#include <pthread.h>

namespace voka {

namespace {

void (*stop_handler)() = nullptr;
pthread_t sampling_thread;

// A write to a pipe without a reader answers EPIPE, and a wait for a slot ends.
void on_pipe_signal(int) {}

void on_stop_signal(int) {
    const int saved_errno = errno;
    stop_handler();
    errno = saved_errno;
}

}  // namespace

// No SA_RESTART: a wait for the port ends at once.
void stop_on_requests(void (*stop)()) {
    stop_handler = stop;
    sampling_thread = pthread_self();
    struct sigaction action {};
    action.sa_handler = &on_pipe_signal;
    sigaction(SIGPIPE, &action, nullptr);
    action.sa_handler = &on_stop_signal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void wake_sampling_thread() { pthread_kill(sampling_thread, SIGPIPE); }

}  // namespace voka
