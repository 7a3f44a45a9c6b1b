// Test tool: starts a program with a command-line text passed verbatim, so that tests can give
// the Windows programs any text (Wine would otherwise build it from a Unix argument list with
// its own quoting). Usage: command_line_launcher PROGRAM, with the whole command line (word 0
// included) in the environment variable VOKA_LAUNCH_COMMAND_LINE. Exits with the program's status.
//
// To show how runs take turns on a port, the launcher can first take a named mutex and hold it
// while the program runs (VOKA_LAUNCH_HOLD_MUTEX=NAME), or take it in a thread that ends
// without letting go, leaving it abandoned (VOKA_LAUNCH_ABANDON_MUTEX=NAME). It can also hold an
// exclusive lock on a file (VOKA_LAUNCH_HOLD_FILE_LOCK=PATH), as a simulator run holds its
// state file's.
#include <windows.h>

namespace {

char mutex_name[256];
char lock_path[MAX_PATH];

bool take_variable(const char* variable, char* value, DWORD size) {
    const DWORD length = GetEnvironmentVariableA(variable, value, size);
    if (length == 0 || length >= size) return false;
    SetEnvironmentVariableA(variable, nullptr);
    return true;
}

DWORD WINAPI take_and_end(void*) {
    const HANDLE mutex = CreateMutexA(nullptr, FALSE, mutex_name);
    return mutex != nullptr && WaitForSingleObject(mutex, INFINITE) == WAIT_OBJECT_0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 125;
    static char command_line[32768];
    if (!take_variable("VOKA_LAUNCH_COMMAND_LINE", command_line, sizeof command_line)) return 125;

    if (take_variable("VOKA_LAUNCH_HOLD_MUTEX", mutex_name, sizeof mutex_name)) {
        const HANDLE mutex = CreateMutexA(nullptr, TRUE, mutex_name);
        if (mutex == nullptr || GetLastError() == ERROR_ALREADY_EXISTS) return 124;
    } else if (take_variable("VOKA_LAUNCH_HOLD_FILE_LOCK", lock_path, sizeof lock_path)) {
        const HANDLE file = CreateFileA(lock_path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        OVERLAPPED whole_file{};
        if (file == INVALID_HANDLE_VALUE || !LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &whole_file)) return 124;
    } else if (take_variable("VOKA_LAUNCH_ABANDON_MUTEX", mutex_name, sizeof mutex_name)) {
        const HANDLE thread = CreateThread(nullptr, 0, &take_and_end, nullptr, 0, nullptr);
        DWORD thread_status = 1;
        if (thread == nullptr || WaitForSingleObject(thread, INFINITE) != WAIT_OBJECT_0 ||
            !GetExitCodeThread(thread, &thread_status) || thread_status != 0) {
            return 124;
        }
    }

    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(argv[1], command_line, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        return 126;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 127;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(status);
}
