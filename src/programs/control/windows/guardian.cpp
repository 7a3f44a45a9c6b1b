#include "guardian.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "safe_state.h"

namespace voka {
namespace {

// The first word of a guardian's command line, which no user types.
constexpr char guardian_word[] = "--guardian-of";
using namespace heartbeat;

// Reads what the pipe holds now; false where the controller's end is closed.
bool read_beats(HANDLE pipe, bool& beaten, bool& dismissed) {
    DWORD available = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return false;
    while (available > 0) {
        char bytes[64];
        DWORD got = 0;
        if (!ReadFile(pipe, bytes, available < sizeof bytes ? available : sizeof bytes, &got, nullptr)) return false;
        for (DWORD i = 0; i < got; ++i) {
            if (bytes[i] == dismiss_byte) dismissed = true;
            if (bytes[i] == beat_byte) beaten = true;
        }
        available -= got;
    }
    return true;
}

// The line the controller writes first: "WHICH MASK PORT\n".
bool read_orders(HANDLE pipe, unsigned& which, unsigned& mask, std::string& port) {
    std::string line;
    for (char byte = 0; byte != '\n';) {
        DWORD got = 0;
        if (!ReadFile(pipe, &byte, 1, &got, nullptr) || got != 1 || line.size() > 4096) return false;
        if (byte != '\n') line += byte;
    }
    int port_at = 0;
    if (std::sscanf(line.c_str(), "%u %u %n", &which, &mask, &port_at) != 2 || port_at == 0) return false;
    port = line.substr(static_cast<std::size_t>(port_at));
    return true;
}

[[noreturn]] void watch(DWORD controller_id, HANDLE pipe) {
    // The console's Ctrl-C is the controller's to answer.
    SetConsoleCtrlHandler(nullptr, TRUE);
    HANDLE controller = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, controller_id);
    unsigned which = 0;
    unsigned mask = 0;
    std::string port;
    if (controller == nullptr || !read_orders(pipe, which, mask, port)) std::exit(0);
    bool armed = false;
    DWORD last_beat = GetTickCount();
    for (;;) {
        const bool ended = WaitForSingleObject(controller, 20) == WAIT_OBJECT_0;
        bool beaten = false;
        bool dismissed = false;
        const bool open = read_beats(pipe, beaten, dismissed);
        if (dismissed) std::exit(0);
        if (beaten) {
            armed = true;
            last_beat = GetTickCount();
        }
        if (ended || !open) {
            if (!armed) std::exit(0);  // it ended before it had the port
            break;                     // it died
        }
        if (armed && GetTickCount() - last_beat > missed_beat_milliseconds) {
            TerminateProcess(controller, 1);  // hung: it must not wake up and switch again
            WaitForSingleObject(controller, 5000);
            break;
        }
    }
    put_safe_state_afresh(port, which, mask, safe_state_tries, [] {});
    std::exit(0);
}

}  // namespace

void run_if_guardian(int argc, char** argv) {
    if (argc != 4 || std::strcmp(argv[1], guardian_word) != 0) return;
    const DWORD controller = static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10));
    const auto pipe = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::strtoull(argv[3], nullptr, 10)));
    watch(controller, pipe);
}

bool Guardian::start(const std::string& port, const ControlRules& rules) {
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE reading = nullptr;
    HANDLE writing = nullptr;
    if (!CreatePipe(&reading, &writing, &inherited, 0)) return false;
    // Only the reading end goes to the guardian: the pipe breaks when the controller's end closes.
    SetHandleInformation(writing, HANDLE_FLAG_INHERIT, 0);
    // The program's own file by its wide name, which any folder's name survives.
    wchar_t program[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, program, MAX_PATH);
    const std::wstring word(guardian_word, guardian_word + std::strlen(guardian_word));
    std::wstring command_line = L"\"" + std::wstring(program, length) + L"\" " + word + L" " +
                                std::to_wstring(GetCurrentProcessId()) + L" " +
                                std::to_wstring(reinterpret_cast<std::uintptr_t>(reading));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    // Detached from the console, so that closing it or its Ctrl-C does not end the guardian.
    const bool created = length > 0 && length < MAX_PATH &&
                         CreateProcessW(program, command_line.data(), nullptr, nullptr, TRUE, DETACHED_PROCESS,
                                        nullptr, nullptr, &startup, &started);
    CloseHandle(reading);
    if (!created) {
        CloseHandle(writing);
        return false;
    }
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    const std::string orders = std::to_string(rules.controlled_mask()) + " " + std::to_string(rules.safe_mask()) +
                               " " + port + "\n";
    DWORD written = 0;
    if (!WriteFile(writing, orders.data(), static_cast<DWORD>(orders.size()), &written, nullptr) ||
        written != orders.size()) {
        CloseHandle(writing);
        return false;
    }
    // A beat never waits: a full pipe (a guardian that stopped reading) drops it.
    DWORD no_wait = PIPE_NOWAIT;
    SetNamedPipeHandleState(writing, &no_wait, nullptr, nullptr);
    beat_end_ = reinterpret_cast<std::intptr_t>(writing);
    return true;
}

namespace {
void send(std::intptr_t end, char byte) {
    DWORD written = 0;
    WriteFile(reinterpret_cast<HANDLE>(end), &byte, 1, &written, nullptr);
}
}  // namespace

void Guardian::beat() {
    if (beat_end_ != -1) send(beat_end_, beat_byte);
}

void Guardian::dismiss() {
    if (beat_end_ == -1) return;
    send(beat_end_, dismiss_byte);
    CloseHandle(reinterpret_cast<HANDLE>(beat_end_));
    beat_end_ = -1;
}

}  // namespace voka
