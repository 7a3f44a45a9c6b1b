#pragma once

#include <functional>
#include <memory>

namespace voka {

// A thread of the recorder's own that calls `task` about once a second until the task answers
// false or the thread is stopped. It takes no signal of the process's: those are the main
// thread's, whose waits they end.
class EverySecond {
public:
    explicit EverySecond(std::function<bool()> task);
    ~EverySecond();
    EverySecond(const EverySecond&) = delete;
    EverySecond& operator=(const EverySecond&) = delete;

    // Ends the thread, waiting for a task in progress; at most once has an effect.
    void stop();

private:
    struct Thread;
    std::unique_ptr<Thread> thread_;
};

}  // namespace voka
