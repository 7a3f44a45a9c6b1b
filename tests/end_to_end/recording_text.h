#pragma once
// What the recorder's tests read of a run: its lines and fields, and a process awaited with a
// bound.
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "process_runner.h"

namespace voka::testing {

inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// "time,input0,input1" split at `separator`.
inline std::vector<std::string> fields(const std::string& line, char separator = ',') {
    std::vector<std::string> parts;
    std::istringstream in(line);
    for (std::string part; std::getline(in, part, separator);) parts.push_back(part);
    return parts;
}

// Polls `done` every 10 ms for at most `seconds`.
inline bool within(double seconds, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The exit status of a started process, or -1 when it did not exit within `seconds` (it is then
// killed).
inline int wait_at_most(int process, double seconds) {
    int status = 0;
    if (within(seconds, [&] { return ::waitpid(process, &status, WNOHANG) != 0; })) {
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    ::kill(process, SIGKILL);
    wait_process(process);
    return -1;
}

}  // namespace voka::testing
