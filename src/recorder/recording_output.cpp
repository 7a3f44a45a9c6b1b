/*
 * Gathers bytes in a fixed 64 KiB buffer and passes them to write_all when the next piece would
 * not fit, when an append comes a second or more after the last write-out, and at finish, which
 * for a durable file adds fdatasync. For a durable file a second thread wakes each second and
 * syncs only if a write-out happened since its last pass; the mutex guards just the flags the two
 * threads share.
 */
#include "recorder/recording_output.h"

#include <cerrno>
#include <chrono>

#include <unistd.h>

#include "platform/write_all.h"

namespace voka {
namespace {

constexpr std::int64_t one_second = 1'000'000'000;

}  // namespace

RecordingOutput::RecordingOutput(int fd, bool durable) : fd_(fd), durable_(durable) {
    if (durable_) syncer_ = std::thread([this] { keep_durable(); });
}

RecordingOutput::~RecordingOutput() {
    if (!syncer_.joinable()) return;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    syncer_.join();
}

bool RecordingOutput::append(std::string_view bytes, std::int64_t now) {
    if (error_ != 0) return false;
    if (buffer_.size() + bytes.size() > buffer_capacity && !write_out(now)) return false;
    buffer_.append(bytes);
    if (last_write_ == 0) last_write_ = now;
    // The bytes are kept first, then written out with everything gathered if a second has passed
    // since the last write-out.
    return now - last_write_ < one_second || write_out(now);
}

bool RecordingOutput::write_out(std::int64_t now) {
    last_write_ = now;
    if (buffer_.size() == 0) return error_ == 0;
    error_ = write_all(fd_, buffer_.view());
    buffer_.truncate(0);
    if (error_ == 0 && durable_) {
        const std::lock_guard<std::mutex> lock(mutex_);
        written_since_sync_ = true;
    }
    return error_ == 0;
}

bool RecordingOutput::finish() {
    if (!write_out(last_write_)) return false;
    if (durable_ && ::fdatasync(fd_) != 0) error_ = errno;
    return error_ == 0;
}

void RecordingOutput::keep_durable() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        wake_.wait_for(lock, std::chrono::seconds(1), [this] { return stopping_; });
        if (!written_since_sync_) continue;
        written_since_sync_ = false;
        lock.unlock();
        ::fdatasync(fd_);
        lock.lock();
    }
}

}  // namespace voka
