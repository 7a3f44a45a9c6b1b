#include "recording_output.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <utility>

#include <pthread.h>
#include <sys/stat.h>

#include "whole_write.h"

namespace voka {
namespace {

constexpr std::int64_t one_second = 1'000'000'000;

}  // namespace

RecordingOutput::RecordingOutput(int fd, Settings settings) : fd_(fd), settings_(std::move(settings)) {
    buffer_.reserve(buffer_capacity);
    struct stat status {};
    if (::fstat(fd_, &status) != 0) return;
    empty_first_ = settings_.empty_first && S_ISREG(status.st_mode);
    durable_ = S_ISREG(status.st_mode) || S_ISBLK(status.st_mode);
    if (!durable_) return;
    // The stop signals are the main thread's: their handler ends the wait for the next sample.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    try {
        syncer_ = std::thread([this] { keep_durable(); });
    } catch (...) {
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        throw;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

RecordingOutput::~RecordingOutput() { stop_syncing(); }

bool RecordingOutput::append(std::string_view bytes, std::int64_t now) {
    if (failed()) return false;
    if (!begun_) {
        begun_ = true;
        if (empty_first_ && ::ftruncate(fd_, 0) != 0) {
            error_ = errno;
            return false;
        }
    }
    if (buffer_.size() + bytes.size() > buffer_capacity && !write_out()) return false;
    if (buffer_.size() == 0) oldest_ = now;
    buffer_.append(bytes);
    // Out now when the oldest line would wait a second or more for the next line to come.
    return now - oldest_ < one_second - settings_.line_interval || write_out();
}

bool RecordingOutput::write_out() {
    if (buffer_.size() == 0) return !failed();
    error_ = write_whole(fd_, buffer_);
    buffer_.clear();
    if (error_ == 0 && durable_) {
        const std::lock_guard<std::mutex> lock(mutex_);
        written_since_sync_ = true;
    }
    return !failed();
}

bool RecordingOutput::finish() {
    if (!failed()) write_out();
    stop_syncing();
    if (!failed() && durable_ && begun_) {
        if (const int error = synchronise(); error != 0) error_ = error;
    }
    return !failed();
}

// 0, or what makes the output fail. A file that cannot be synchronised is no failure: it is
// just not synchronised again.
int RecordingOutput::synchronise() {
    if (cannot_sync_) return 0;
    int result = 0;
    do {
        result = settings_.synchronise(fd_);
    } while (result != 0 && errno == EINTR);
    if (result == 0) return 0;
    const int error = errno;
    if (error == EINVAL || error == EROFS) {
        cannot_sync_ = true;
        return 0;
    }
    return error;
}

void RecordingOutput::keep_durable() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        wake_.wait_for(lock, std::chrono::seconds(1), [this] { return stopping_; });
        if (!written_since_sync_) continue;
        written_since_sync_ = false;
        lock.unlock();
        // Linux tells of a failed write-back once per open file: this may be the only word of it.
        const int error = synchronise();
        if (error != 0) {
            sync_error_ = error;
            if (settings_.on_failure) settings_.on_failure();
            return;
        }
        if (cannot_sync_) return;
        lock.lock();
    }
}

void RecordingOutput::stop_syncing() {
    if (!syncer_.joinable()) return;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    syncer_.join();
}

}  // namespace voka
