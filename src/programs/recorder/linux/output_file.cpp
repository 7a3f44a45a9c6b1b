/*
 * Opens, classifies, truncates, trims and syncs the recorder's output descriptor. open tries the
 * existing file first and creates it exclusively only on ENOENT. It retries once if another
 * process creates the file in between. created_ lets abandon remove only a file this run made.
 */
#include "output_file.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace voka {

OutputFile::~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
}

// An existing file is opened without O_CREAT: in a sticky folder (/tmp) under Debian's
// fs.protected_regular, an O_CREAT open of another user's file fails, root's included.
bool OutputFile::open(const std::string& path) {
    path_ = path;
    for (int attempt = 0; attempt < 2; ++attempt) {
        fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (fd_ >= 0 || errno != ENOENT) return fd_ >= 0;
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        created_ = fd_ >= 0;
        if (fd_ >= 0 || errno != EEXIST) return fd_ >= 0;
    }
    return false;
}

void OutputFile::abandon() {
    if (!created_) return;
    struct stat opened {};
    struct stat named {};
    // The file is unlinked only while the path still names the opened inode, so a file put there
    // since under the same name stays.
    if (::fstat(fd_, &opened) == 0 && ::lstat(path_.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
        opened.st_ino == named.st_ino) {
        ::unlink(path_.c_str());
    }
}

bool kind_of_output(int fd, OutputKind& kind) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) return false;
    kind.regular = S_ISREG(status.st_mode);
    kind.durable = S_ISREG(status.st_mode) || S_ISBLK(status.st_mode);
    kind.pipe = S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode);
    return true;
}

int empty_output(int fd) { return ::ftruncate(fd, 0) == 0 ? 0 : errno; }

int cut_output(int fd, std::size_t bytes) {
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    if (end < 0) return errno;
    // Example: 100 bytes written ending at offset 500 give kept 400. The offset moves back as
    // well, so the next write leaves no hole.
    const off_t kept = end - static_cast<off_t>(bytes);
    return ::ftruncate(fd, kept) == 0 && ::lseek(fd, kept, SEEK_SET) == kept ? 0 : errno;
}

int synchronise_output(int fd) { return ::fdatasync(fd); }

}  // namespace voka
