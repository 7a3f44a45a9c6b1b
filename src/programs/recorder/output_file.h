#pragma once

#include <cstddef>
#include <string>

namespace voka {

// --output FILE, opened before anything else so that a bad path is told at once, but left as it
// was until the recording begins.
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // False with errno set.
    bool open(const std::string& path);
    int fd() const { return fd_; }
    // The recording never began: a file this run created goes again, if it is still the one
    // the path names.
    void abandon();

private:
    std::string path_;
    int fd_ = -1;
    bool created_ = false;
};

// What the recording's descriptor is: a regular file is emptied before the first line; a file
// that keeps what is written (a regular file, a disk) is made durable.
// A pipe or a socket has a reader that may go away.
struct OutputKind {
    bool regular = false;
    bool durable = false;
    bool pipe = false;
};
// False with errno set.
bool kind_of_output(int fd, OutputKind& kind);

// Empties a regular file: 0, or the errno.
int empty_output(int fd);

// Cuts the last `bytes` written off a regular file (its end where they began): 0, or the errno.
int cut_output(int fd, std::size_t bytes);

// Writes what the system holds of the file through to the disk (fdatasync): 0, or -1 with errno
// set (EINVAL or EROFS: the file cannot be synchronised at all).
int synchronise_output(int fd);

}  // namespace voka
