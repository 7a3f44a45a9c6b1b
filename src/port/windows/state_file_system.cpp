#include "port/simulator/state_file_system.h"

#include <charconv>
#include <cstring>

#include <windows.h>

namespace voka::state_files {
namespace {

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// The attributes a replacement takes over from the file it replaces.
constexpr DWORD kept_attributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
// Another run may create the lock between our two opens, or remove it: try again, a little.
constexpr int open_attempts = 8;
// A lock on Windows XP cannot wait with a bound: it is tried again this often.
constexpr DWORD lock_poll_milliseconds = 20;

HANDLE as_handle(Handle handle) { return reinterpret_cast<HANDLE>(handle); }
Handle from_handle(HANDLE handle) { return reinterpret_cast<Handle>(handle); }
Outcome failure(DWORD code) { return {Found::failed, code}; }
Outcome last_error() { return failure(GetLastError()); }

bool missing_code(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

// A file on a disk, not a folder, a device or a pipe; a link where `reparse` is set.
Outcome check_kind(HANDLE file, DWORD& attributes) {
    if (GetFileType(file) != FILE_TYPE_DISK) return {Found::not_regular};
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(file, &information)) return last_error();
    attributes = information.dwFileAttributes;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return {Found::link};
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return {Found::not_regular};
    return {};
}

bool process_running(unsigned long process) {
    const HANDLE handle = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(process));
    if (handle == nullptr) return GetLastError() != ERROR_INVALID_PARAMETER;
    const bool running = WaitForSingleObject(handle, 0) == WAIT_TIMEOUT;
    CloseHandle(handle);
    return running;
}

}  // namespace

void append_error_text(SimulatorError& error, unsigned long code) {
    error.append("Windows error ");
    error.commit(std::to_chars(error.end(), error.limit(), code).ptr);
}

Outcome open_lock(const char* lock_path, const char*, Handle& lock) {
    for (int attempt = 0; attempt < open_attempts; ++attempt) {
        // Read access is all a lock needs; a link is opened as itself, and then refused.
        HANDLE file = CreateFileA(lock_path, GENERIC_READ, share_all, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            const DWORD code = GetLastError();
            if (!missing_code(code)) return failure(code);
            file = CreateFileA(lock_path, GENERIC_READ, share_all, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (file == INVALID_HANDLE_VALUE) {
                const DWORD creation_code = GetLastError();
                if (creation_code == ERROR_FILE_EXISTS || creation_code == ERROR_ALREADY_EXISTS) continue;
                return failure(creation_code);
            }
        }
        DWORD attributes = 0;
        const Outcome kind = check_kind(file, attributes);
        if (!kind.ok()) {
            CloseHandle(file);
            return kind;
        }
        lock = from_handle(file);
        return {};
    }
    return failure(ERROR_SHARING_VIOLATION);
}

Outcome lock_exclusively(Handle lock, unsigned milliseconds) {
    const DWORD start = GetTickCount();
    for (;;) {
        OVERLAPPED whole_file{};
        if (LockFileEx(as_handle(lock), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole_file)) {
            return {};
        }
        const DWORD code = GetLastError();
        if (code != ERROR_LOCK_VIOLATION && code != ERROR_IO_PENDING) return failure(code);
        // Unsigned difference: right across the tick count's wrap.
        if (GetTickCount() - start >= milliseconds) return {Found::busy};
        Sleep(lock_poll_milliseconds);
    }
}

// A waiter here only polls the lock: it cannot be seen.
Waiting others_waiting(Handle) { return Waiting::unknown; }

Outcome open_state(const char* path, Handle& file, FileFacts& facts) {
    const HANDLE opened =
        CreateFileA(path, GENERIC_READ | GENERIC_WRITE, share_all, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (opened == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (missing_code(code)) return {Found::missing};
        if (code != ERROR_ACCESS_DENIED) return failure(code);
        const DWORD attributes = GetFileAttributesA(path);
        if (attributes == INVALID_FILE_ATTRIBUTES) return failure(code);
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) return {Found::not_regular};
        return {Found::read_only, code};
    }
    DWORD attributes = 0;
    Outcome kind = check_kind(opened, attributes);
    // The state file itself is followed where the system follows it.
    if (kind.found == Found::link) kind = {};
    // Opening for writing does not always look at the read-only attribute.
    if (kind.ok() && (attributes & FILE_ATTRIBUTE_READONLY)) kind = {Found::read_only};
    if (!kind.ok()) {
        CloseHandle(opened);
        return kind;
    }
    file = from_handle(opened);
    facts = {0, 0, attributes & kept_attributes};
    return {};
}

Outcome read_some(Handle file, char* buffer, std::size_t size, std::size_t& got) {
    DWORD count = 0;
    if (!ReadFile(as_handle(file), buffer, static_cast<DWORD>(size), &count, nullptr)) return last_error();
    got = count;
    return {};
}

// open_state follows links itself: never called here.
Outcome read_link(const char*, char*, std::size_t) { return failure(ERROR_NOT_SUPPORTED); }

Outcome create_temporary(const char* path, const FileFacts* facts, Handle& file) {
    const DWORD attributes = facts != nullptr && facts->mode != 0 ? facts->mode : FILE_ATTRIBUTE_NORMAL;
    // CREATE_NEW fails on any existing name, a link included.
    const HANDLE created = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, attributes, nullptr);
    if (created == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) return {Found::exists};
        if (code == ERROR_ACCESS_DENIED) return {Found::refused, code};
        return failure(code);
    }
    file = from_handle(created);
    return {};
}

// The attributes were given at creation; Windows has no owner to keep here.
Outcome keep_facts(Handle, const FileFacts&) { return {}; }

Outcome write_all(Handle file, std::string_view bytes) {
    while (!bytes.empty()) {
        DWORD written = 0;
        if (!WriteFile(as_handle(file), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
            return last_error();
        }
        if (written == 0) return failure(ERROR_WRITE_FAULT);
        bytes.remove_prefix(written);
    }
    return {};
}

Outcome rewrite(Handle file, std::string_view bytes) {
    if (SetFilePointer(as_handle(file), 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) return last_error();
    const Outcome written = write_all(file, bytes);
    if (!written.ok()) return written;
    if (!SetEndOfFile(as_handle(file))) return last_error();
    return {};
}

Outcome close_file(Handle file) { return CloseHandle(as_handle(file)) ? Outcome{} : last_error(); }

Outcome replace(const char* from, const char* to) {
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ? Outcome{} : last_error();
}

void remove_file(const char* path) { DeleteFileA(path); }

unsigned long process_id() { return GetCurrentProcessId(); }

// Without an owner check: finding a file's owner needs more than KERNEL32, and a file the
// caller may not delete stays where it is.
void remove_stale_temporaries(std::string_view folder, std::string_view name, unsigned long own_process) {
    char pattern[4200 + MAX_PATH];
    if (folder.size() + name.size() + 7 > 4200) return;
    std::memcpy(pattern, folder.data(), folder.size());
    std::memcpy(pattern + folder.size(), name.data(), name.size());
    std::memcpy(pattern + folder.size() + name.size(), ".tmp-*", 7);
    WIN32_FIND_DATAA found{};
    const HANDLE search = FindFirstFileA(pattern, &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        const std::string_view found_name(found.cFileName);
        unsigned long process = 0;
        if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
            found_name.size() <= name.size() + 5 || found_name.compare(0, name.size(), name) != 0 ||
            found_name.compare(name.size(), 5, ".tmp-") != 0 ||
            !temporary_process(found_name.substr(name.size() + 5), process) || process == own_process ||
            process_running(process) || found_name.size() >= MAX_PATH) {
            continue;
        }
        std::memcpy(pattern + folder.size(), found_name.data(), found_name.size() + 1);
        DeleteFileA(pattern);
    } while (FindNextFileA(search, &found));
    FindClose(search);
}

}  // namespace voka::state_files
