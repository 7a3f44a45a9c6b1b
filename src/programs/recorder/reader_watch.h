#pragma once

#include <functional>
#include <memory>

namespace voka {

// Watches a pipe's (or a socket's) reader while the recorder waits for its slots: the moment
// the reader goes away (`head -3` has its lines), `on_gone` is called from a thread of the
// recorder's own, which takes none of the process's signals. Lines to a pipe may wait up to a
// second before they are written, so a write would find out only then. Where the system cannot
// tell (Windows), the next write does.
class ReaderWatch {
public:
    ReaderWatch(int fd, std::function<void()> on_gone);
    ~ReaderWatch();
    ReaderWatch(const ReaderWatch&) = delete;
    ReaderWatch& operator=(const ReaderWatch&) = delete;

    bool gone() const;
    // Ends the watch (what it saw stays); at most once has an effect. After it, `on_gone` is
    // never called.
    void stop();

private:
    struct Thread;
    std::unique_ptr<Thread> thread_;
};

}  // namespace voka
