#include "reader_watch.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

namespace voka {

// The thread sleeps in poll() on the output, asking for no event: a pipe whose readers have all
// gone reports POLLERR, a socket whose peer has closed POLLHUP. A pipe of its own ends the wait.
struct ReaderWatch::Thread {
    std::atomic<bool> gone{false};
    int stop_pipe[2] = {-1, -1};
    std::thread thread;
};

ReaderWatch::ReaderWatch(int fd, std::function<void()> on_gone) : thread_(std::make_unique<Thread>()) {
    if (::pipe2(thread_->stop_pipe, O_CLOEXEC) != 0) return;  // unwatched: the next write tells
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    try {
        thread_->thread = std::thread([state = thread_.get(), fd, on_gone = std::move(on_gone)] {
            pollfd watched[2] = {{.fd = fd, .events = 0, .revents = 0},
                                 {.fd = state->stop_pipe[0], .events = POLLIN, .revents = 0}};
            while (::poll(watched, 2, -1) < 0 && errno == EINTR) {
            }
            if (watched[1].revents != 0 || (watched[0].revents & (POLLERR | POLLHUP)) == 0) return;
            state->gone = true;
            if (on_gone) on_gone();
        });
    } catch (...) {
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        throw;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

ReaderWatch::~ReaderWatch() {
    stop();
    for (const int fd : thread_->stop_pipe) {
        if (fd >= 0) ::close(fd);
    }
}

void ReaderWatch::stop() {
    if (!thread_->thread.joinable()) return;
    const char stop = 0;
    while (::write(thread_->stop_pipe[1], &stop, 1) < 0 && errno == EINTR) {
    }
    thread_->thread.join();
}

bool ReaderWatch::gone() const { return thread_->gone; }

}  // namespace voka
