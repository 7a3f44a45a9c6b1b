#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <thread>

#include "support/fixed_text.h"

namespace voka {

// Where the samples go. Lines are gathered and written out when the buffer fills and at least
// once a second, so that a crash of the program loses nothing older than that; for a file, a
// thread of its own makes what was written durable (fdatasync) once a second, so that no
// sample waits on the disk. Memory stays the buffer's, however long the recording.
class RecordingOutput {
public:
    RecordingOutput(int fd, bool durable);
    ~RecordingOutput();
    RecordingOutput(const RecordingOutput&) = delete;
    RecordingOutput& operator=(const RecordingOutput&) = delete;

    // `now`: a monotonic time in nanoseconds. False once a write has failed (see error()).
    bool append(std::string_view bytes, std::int64_t now);
    // Writes out what is gathered, and for a file makes it durable.
    bool finish();
    int error() const { return error_; }

private:
    bool write_out(std::int64_t now);
    void keep_durable();

    int fd_;
    int error_ = 0;
    std::int64_t last_write_ = 0;
    static constexpr std::size_t buffer_capacity = 1 << 16;
    FixedText<buffer_capacity> buffer_;

    bool durable_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool written_since_sync_ = false;
    bool stopping_ = false;
    std::thread syncer_;
};

}  // namespace voka
