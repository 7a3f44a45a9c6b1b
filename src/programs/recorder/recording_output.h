#pragma once

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "every_second.h"
#include "output_file.h"
#include "reader_watch.h"

namespace voka {

// Where the samples go. Lines are gathered and written out when the buffer fills, and before
// any line would wait in it for a second, so that a crash of the program loses nothing older
// than that. A regular file (or a block device) is made durable (fdatasync) once a second by a
// thread of its own, so that no sample waits on the disk; other files (a terminal, a pipe,
// /dev/null) cannot be, and are not. Memory stays the buffer's, however long the recording.
// A write that fails part-way leaves the output at the end of its last whole line (a regular
// file is cut back there), and only the whole lines count as written. A pipe's reader that
// goes away is no failure of the output but the end of the recording (reader_gone()).
class RecordingOutput {
public:
    struct Settings {
        // Nanoseconds from one line to the next at the least (the schedule's period; 0 back to
        // back): a line whose successor cannot come within its second is written out at once.
        std::int64_t line_interval = 0;
        // A regular file is emptied before the first line (not before: a recording that never
        // begins leaves the file as it was).
        bool empty_first = false;
        // Called by the syncing thread when it fails, and by the reader's watch when the reader
        // goes away, so that the recording stops at once.
        std::function<void()> on_failure = {};
        // synchronise_output, or a stand-in: 0, or -1 with errno set.
        std::function<int(int fd)> synchronise = &synchronise_output;
    };

    RecordingOutput(int fd, Settings settings);
    ~RecordingOutput();
    RecordingOutput(const RecordingOutput&) = delete;
    RecordingOutput& operator=(const RecordingOutput&) = delete;

    // `now`: a monotonic time in nanoseconds. False once a write or a sync has failed, in
    // whichever thread (see error()).
    bool append(std::string_view bytes, std::int64_t now);
    // The same, written out at once with what was gathered: for what comes before a wait of
    // unknown length (a header before a trigger).
    bool append_at_once(std::string_view bytes, std::int64_t now) { return append(bytes, now) && write_out(); }
    // Writes out what is gathered, ends the syncing thread and the reader's watch, and makes the
    // output durable.
    bool finish();
    bool failed() const { return error() != 0; }
    int error() const;
    // The output was a pipe or a socket, and its reader went away: the recording is over.
    bool reader_gone() const { return error() == EPIPE; }
    // The lines that reached the output whole, and the last of them ("" before the first).
    std::uint64_t whole_lines() const { return whole_lines_; }
    const std::string& last_whole_line() const { return last_whole_line_; }
    // Whether this output is a file that the first line replaces (see Settings::empty_first).
    bool replaces_file() const { return empty_first_; }

private:
    bool write_out();
    void count_whole_lines(std::string_view written);
    int synchronise();
    bool keep_durable();

    int fd_;
    Settings settings_;
    int error_ = 0;
    bool begun_ = false;
    std::int64_t oldest_ = 0;  // when the oldest line in the buffer came
    static constexpr std::size_t buffer_capacity = 1 << 16;
    std::string buffer_;  // never beyond buffer_capacity, reserved at the start
    std::uint64_t whole_lines_ = 0;
    std::string last_whole_line_;

    bool regular_ = false;
    bool empty_first_ = false;
    bool durable_ = false;
    std::atomic<bool> cannot_sync_{false};
    std::atomic<int> sync_error_{0};
    std::atomic<bool> written_since_sync_{false};
    std::unique_ptr<EverySecond> syncer_;
    std::unique_ptr<ReaderWatch> reader_watch_;
};

}  // namespace voka
