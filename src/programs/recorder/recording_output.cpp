#include "recording_output.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "whole_write.h"

namespace voka {
namespace {

constexpr std::int64_t one_second = 1'000'000'000;

}  // namespace

RecordingOutput::RecordingOutput(int fd, Settings settings) : fd_(fd), settings_(std::move(settings)) {
    buffer_.reserve(buffer_capacity);
    OutputKind kind;
    if (!kind_of_output(fd_, kind)) return;
    regular_ = kind.regular;
    empty_first_ = settings_.empty_first && kind.regular;
    durable_ = kind.durable;
    if (durable_) syncer_ = std::make_unique<EverySecond>([this] { return keep_durable(); });
    if (kind.pipe) reader_watch_ = std::make_unique<ReaderWatch>(fd_, settings_.on_failure);
}

// The reader's watch and the syncing thread, the last members, end first.
RecordingOutput::~RecordingOutput() = default;

bool RecordingOutput::append(std::string_view bytes, std::int64_t now) {
    if (failed()) return false;
    if (!begun_) {
        begun_ = true;
        if (empty_first_ && (error_ = empty_output(fd_)) != 0) return false;
    }
    if (buffer_.size() + bytes.size() > buffer_capacity && !write_out()) return false;
    if (buffer_.size() == 0) oldest_ = now;
    buffer_.append(bytes);
    // Out now when the oldest line would wait a second or more for the next line to come.
    return now - oldest_ < one_second - settings_.line_interval || write_out();
}

int RecordingOutput::error() const {
    if (error_ != 0) return error_;
    if (const int error = sync_error_.load(); error != 0) return error;
    return reader_watch_ && reader_watch_->gone() ? EPIPE : 0;
}

bool RecordingOutput::write_out() {
    if (buffer_.size() == 0) return !failed();
    std::size_t written = 0;
    error_ = write_whole(fd_, buffer_, written);
    std::string_view whole(buffer_.data(), written);
    whole = whole.substr(0, whole.rfind('\n') + 1);  // npos + 1: none
    // A cut line would be read as a sample: a regular file ends at its last whole line.
    if (error_ != 0 && whole.size() < written && regular_) cut_output(fd_, written - whole.size());
    count_whole_lines(whole);
    buffer_.clear();
    if (error_ == 0 && durable_) written_since_sync_ = true;
    return !failed();
}

void RecordingOutput::count_whole_lines(std::string_view written) {
    if (written.empty()) return;
    whole_lines_ += static_cast<std::uint64_t>(std::count(written.begin(), written.end(), '\n'));
    written.remove_suffix(1);
    last_whole_line_ = written.substr(written.rfind('\n') + 1);
}

bool RecordingOutput::finish() {
    if (!failed()) write_out();
    // Nothing more is written: the watch ends, and wakes no one after the recording.
    if (reader_watch_) reader_watch_->stop();
    if (syncer_) syncer_->stop();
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

// The syncing thread's second: false when it has no more to do.
bool RecordingOutput::keep_durable() {
    if (!written_since_sync_.exchange(false)) return true;
    // Linux tells of a failed write-back once per open file: this may be the only word of it.
    const int error = synchronise();
    if (error != 0) {
        sync_error_ = error;
        if (settings_.on_failure) settings_.on_failure();
        return false;
    }
    return !cannot_sync_;
}

}  // namespace voka
