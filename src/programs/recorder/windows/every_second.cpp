#include "every_second.h"

#include <windows.h>

namespace voka {

// Win32's own thread and event: the compiler's thread model has no std::thread.
struct EverySecond::Thread {
    std::function<bool()> task;
    HANDLE stopping = nullptr;
    HANDLE thread = nullptr;

    static DWORD WINAPI run(void* argument) {
        Thread& self = *static_cast<Thread*>(argument);
        while (WaitForSingleObject(self.stopping, 1000) == WAIT_TIMEOUT) {
            if (!self.task()) break;
        }
        return 0;
    }
};

EverySecond::EverySecond(std::function<bool()> task) : thread_(std::make_unique<Thread>()) {
    thread_->task = std::move(task);
    thread_->stopping = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (thread_->stopping != nullptr) thread_->thread = CreateThread(nullptr, 64 * 1024, &Thread::run, thread_.get(), 0, nullptr);
    // Without a thread, nothing is synchronised until the end, which still is.
}

EverySecond::~EverySecond() {
    stop();
    if (thread_->stopping != nullptr) CloseHandle(thread_->stopping);
}

void EverySecond::stop() {
    if (thread_->thread == nullptr) return;
    SetEvent(thread_->stopping);
    WaitForSingleObject(thread_->thread, INFINITE);
    CloseHandle(thread_->thread);
    thread_->thread = nullptr;
}

}  // namespace voka
