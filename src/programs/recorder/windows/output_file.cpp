#include "output_file.h"

#include <cerrno>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

namespace voka {

namespace {

// The file's identity: its volume and its index there.
bool identity_of(HANDLE file, BY_HANDLE_FILE_INFORMATION& identity) {
    return file != INVALID_HANDLE_VALUE && GetFileInformationByHandle(file, &identity) != 0;
}

}  // namespace

OutputFile::~OutputFile() {
    if (fd_ >= 0) ::_close(fd_);
}

// Binary: the lines are the same bytes as on any other system. Not inherited by other programs.
bool OutputFile::open(const std::string& path) {
    path_ = path;
    constexpr int flags = _O_WRONLY | _O_BINARY | _O_NOINHERIT;
    for (int attempt = 0; attempt < 2; ++attempt) {
        fd_ = ::_open(path.c_str(), flags);
        if (fd_ >= 0 || errno != ENOENT) return fd_ >= 0;
        fd_ = ::_open(path.c_str(), flags | _O_CREAT | _O_EXCL, _S_IREAD | _S_IWRITE);
        created_ = fd_ >= 0;
        if (fd_ >= 0 || errno != EEXIST) return fd_ >= 0;
    }
    return false;
}

// The file cannot go while it is open here: its identity is taken, the descriptor closed, and
// the file the path names removed if it is the same one.
void OutputFile::abandon() {
    if (!created_) return;
    BY_HANDLE_FILE_INFORMATION opened{};
    const bool known = identity_of(reinterpret_cast<HANDLE>(::_get_osfhandle(fd_)), opened);
    ::_close(fd_);
    fd_ = -1;
    if (!known) return;
    const HANDLE named = CreateFileA(path_.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    BY_HANDLE_FILE_INFORMATION identity{};
    const bool same = identity_of(named, identity) && identity.dwVolumeSerialNumber == opened.dwVolumeSerialNumber &&
                      identity.nFileIndexHigh == opened.nFileIndexHigh && identity.nFileIndexLow == opened.nFileIndexLow;
    if (named != INVALID_HANDLE_VALUE) CloseHandle(named);
    if (same) DeleteFileA(path_.c_str());
}

bool kind_of_output(int fd, OutputKind& kind) {
    struct _stat64 status {};
    if (::_fstat64(fd, &status) != 0) return false;
    kind.regular = (status.st_mode & _S_IFMT) == _S_IFREG;
    kind.durable = kind.regular;
    return true;
}

int empty_output(int fd) { return ::_chsize(fd, 0) == 0 ? 0 : errno; }

int cut_output(int fd, std::size_t bytes) {
    const __int64 end = ::_lseeki64(fd, 0, SEEK_CUR);
    if (end < 0) return errno;
    const __int64 kept = end - static_cast<__int64>(bytes);
    return ::_chsize_s(fd, kept) == 0 && ::_lseeki64(fd, kept, SEEK_SET) == kept ? 0 : errno;
}

// _commit is FlushFileBuffers on the file's handle.
int synchronise_output(int fd) { return ::_commit(fd); }

}  // namespace voka
