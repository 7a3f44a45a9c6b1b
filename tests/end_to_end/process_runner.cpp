#include "process_runner.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace voka::testing {
namespace {

std::vector<char*> c_strings(const std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (const std::string& s : strings) result.push_back(const_cast<char*>(s.c_str()));
    result.push_back(nullptr);
    return result;
}

#ifndef VOKA_WINE_LOADER
#define VOKA_WINE_LOADER ""
#define VOKA_WINE_PREFIX ""
#endif

bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The 32-bit programs run under Wine's 32-bit loader: natively where the kernel executes 32-bit
// code, otherwise under qemu-user, as the Wine session found (tests/windows/wine_session.sh).
bool emulated() {
#ifdef VOKA_WINE_I386_EXECUTION_FILE
    static const bool answer = [] {
        const std::string execution = read_file(VOKA_WINE_I386_EXECUTION_FILE);
        if (execution != "native\n" && execution != "emulated\n") {
            throw std::runtime_error("no word from the Wine session in " VOKA_WINE_I386_EXECUTION_FILE);
        }
        return execution == "emulated\n";
    }();
    return answer;
#else
    return false;
#endif
}

// Through Wine: a prefix of the build's own, no debug output, and the loader (under the emulator,
// where it needs one) before the program.
void run_under_wine(std::vector<std::string>& argv, std::vector<std::string>& environment) {
    std::vector<std::string> loader{VOKA_WINE_LOADER};
#ifdef VOKA_WINE_I386_EXECUTION_FILE
    if (emulated()) {
        // QEMU_RESERVED_VA for the emulator itself, and in the guest for a child loader that the
        // kernel hands to the emulator; the preload hides both from the Windows program.
        loader = {VOKA_WINE_EMULATOR, "-E", "LD_PRELOAD=" VOKA_WINE_EMULATOR_PRELOAD,
                  "-E", "QEMU_RESERVED_VA=" VOKA_WINE_EMULATOR_RESERVED_VA, "-E", "WINELOADERNOEXEC=1", VOKA_WINE_LOADER};
        environment.push_back("QEMU_RESERVED_VA=" VOKA_WINE_EMULATOR_RESERVED_VA);
    }
#endif
    for (std::size_t i = 0; i < argv.size(); ++i) {
        if (ends_with(argv[i], ".exe")) {
            argv.insert(argv.begin() + static_cast<std::ptrdiff_t>(i), loader.begin(), loader.end());
            break;
        }
    }
    environment.push_back(std::string("WINEPREFIX=") + VOKA_WINE_PREFIX);
    // Only the address-space errors, which say when Wine itself could not start the program.
    environment.push_back("WINEDEBUG=-all,err+virtual");
}

}  // namespace

bool windows_programs() { return std::string(VOKA_WINE_LOADER) != ""; }

bool programs_emulated() { return emulated(); }

namespace {

// Wine has been seen, about once in a few hundred runs, to hang while starting a program,
// before the program prints anything; so has Wine under qemu-user. Such a run is ended after
// this long without a byte of output, and started again; any other outcome counts at once.
// Under qemu a run takes about 0.35 s, and the longest a test makes one wait is 5 s (a busy port).
constexpr int wine_silence_bound_ms = 20'000;
constexpr int emulated_wine_silence_bound_ms = 10'000;
constexpr int emulation_attempts = 3;

// Wine's loader has been seen, once in about 2,000 starts here, to find the address of the
// shared user data (0x7FFE0000) already taken in the new process: it then ends with status 1
// before the program runs, saying only this (on its err:virtual channel). Such a run is started
// again; nothing of ours has run.
constexpr std::string_view wine_start_failure = "wine: failed to map the shared user data";

bool wine_could_not_start(const ProcessResult& result) {
    return result.exit_status == 1 && result.standard_output.empty() &&
           result.standard_error.find(wine_start_failure) != std::string::npos;
}

// One run; empty when it printed nothing within `silence_bound_ms` (-1: no bound) and was killed.
std::optional<ProcessResult> run_once(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                                      int silence_bound_ms) {
    int out_pipe[2];
    int err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);

    std::vector<char*> arguments = c_strings(argv);
    std::vector<char*> variables = c_strings(environment);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, argv.at(0).c_str(), &actions, nullptr, arguments.data(), variables.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (spawned != 0) {
        close(out_pipe[0]);
        close(err_pipe[0]);
        throw std::runtime_error("cannot start " + argv.at(0));
    }

    ProcessResult result;
    pollfd streams[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.standard_output, &result.standard_error};
    int open_streams = 2;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(silence_bound_ms);
    bool printed = false;
    while (open_streams > 0) {
        int timeout = -1;
        if (silence_bound_ms >= 0 && !printed) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            timeout = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
        }
        const int ready = poll(streams, 2, timeout);
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (ready == 0) {
            kill(child, SIGKILL);
            for (const pollfd& stream : streams) {
                if (stream.fd >= 0) close(stream.fd);
            }
            while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
            }
            return std::nullopt;
        }
        for (int i = 0; i < 2; ++i) {
            if (streams[i].fd < 0 || streams[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t got = read(streams[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(got));
                printed = true;
            } else {
                close(streams[i].fd);
                streams[i].fd = -1;
                --open_streams;
            }
        }
    }

    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace

namespace {

// Wine keeps the user's locale settings (the decimal separator among them) in the prefix's
// registry and rewrites them when a program starts under another Unix locale. A run right after
// such a switch, through the launcher, has been seen (once in some thousand runs) to read the
// previous locale's separator. So when the locale changes from the prefix's last run, a program
// is started once in the new one to settle the settings before the run under test.
void settle_wine_locale(const std::vector<std::string>& environment) {
    std::string locale = "C";  // no LC_ALL: no locale variable at all in the tests' runs
    for (const std::string& variable : environment) {
        if (variable.rfind("LC_ALL=", 0) == 0 && variable.size() > 7) locale = variable.substr(7);
    }
    const std::string last_locale_file = std::string(VOKA_WINE_PREFIX) + ".last-locale";
    if (file_exists(last_locale_file) && read_file(last_locale_file) == locale) return;
    std::vector<std::string> argv{"cmd.exe", "/c", "exit"};
    std::vector<std::string> settle_environment{"LC_ALL=" + locale};
    run_under_wine(argv, settle_environment);
    run_once(argv, settle_environment, emulated() ? emulated_wine_silence_bound_ms : wine_silence_bound_ms);
    write_file(last_locale_file, locale);
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& command, const std::vector<std::string>& given_environment) {
    std::vector<std::string> argv = command;
    std::vector<std::string> environment = given_environment;
    if (!windows_programs()) return *run_once(argv, environment, -1);
    settle_wine_locale(environment);
    run_under_wine(argv, environment);
    const int bound_ms = emulated() ? emulated_wine_silence_bound_ms : wine_silence_bound_ms;
    std::string program;
    for (const std::string& word : argv) {
        if (ends_with(word, ".exe")) program += (program.empty() ? "" : " ") + word;
    }
    for (int attempt = 1; attempt < emulation_attempts; ++attempt) {
        if (std::optional<ProcessResult> result = run_once(argv, environment, bound_ms)) {
            if (!wine_could_not_start(*result)) return *result;
            std::fprintf(stderr, "Wine could not start %s (%s): started again\n", program.c_str(), result->standard_error.c_str());
            continue;
        }
        std::fprintf(stderr, "%s printed nothing within %d ms under Wine%s: started again\n", program.c_str(), bound_ms,
                     emulated() ? " and qemu" : "");
    }
    return *run_once(argv, environment, -1);
}

ProcessResult run_host_process(const std::vector<std::string>& argv, const std::vector<std::string>& environment) {
    return *run_once(argv, environment, -1);
}

int start_process(const std::vector<std::string>& command, const std::vector<std::string>& given_environment) {
    std::vector<std::string> argv = command;
    std::vector<std::string> environment = given_environment;
    if (windows_programs()) run_under_wine(argv, environment);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> arguments = c_strings(argv);
    std::vector<char*> variables = c_strings(environment);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, argv.at(0).c_str(), &actions, nullptr, arguments.data(), variables.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot start " + argv.at(0));
    return child;
}

int wait_process(int process_id) {
    int status = 0;
    while (waitpid(process_id, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string windows_path(std::string path) {
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    return "Z:" + path;
}

std::string program_file_name(const std::string& name) { return windows_programs() ? name + ".exe" : name; }

std::string program_path(const std::string& name) {
    return std::string(VOKA_PROGRAM_DIRECTORY) + "/" + program_file_name(name);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::string& path, const std::string& contents) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
}

bool file_exists(const std::string& path) { return std::filesystem::exists(path); }

}  // namespace voka::testing
