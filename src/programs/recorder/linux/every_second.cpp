/*
 * Runs the task on its own thread, which waits up to a second on a condition variable between
 * calls. stop sets the shared flag under the mutex, wakes the thread and joins it, so a task in
 * progress finishes first. The thread inherits the creating thread's signal mask, so all signals
 * are blocked while it starts and the caller's mask is put back afterwards.
 */
#include "every_second.h"

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

#include <pthread.h>

namespace voka {

struct EverySecond::Thread {
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    std::thread thread;
};

EverySecond::EverySecond(std::function<bool()> task) : thread_(std::make_unique<Thread>()) {
    // Started with every signal blocked, which it keeps.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    try {
        thread_->thread = std::thread([state = thread_.get(), task = std::move(task)] {
            std::unique_lock<std::mutex> lock(state->mutex);
            // wait_for answers true only once stopping is set, which ends the loop. A plain
            // timeout calls the task with the lock released, so stop can take the mutex meanwhile.
            while (!state->wake.wait_for(lock, std::chrono::seconds(1), [state] { return state->stopping; })) {
                lock.unlock();
                if (!task()) return;
                lock.lock();
            }
        });
    } catch (...) {
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        throw;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

EverySecond::~EverySecond() { stop(); }

void EverySecond::stop() {
    if (!thread_->thread.joinable()) return;
    {
        const std::lock_guard<std::mutex> lock(thread_->mutex);
        thread_->stopping = true;
    }
    thread_->wake.notify_one();
    thread_->thread.join();
}

}  // namespace voka
