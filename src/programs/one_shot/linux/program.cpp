#include "programs/one_shot/program.h"

#include <cerrno>
#include <clocale>
#include <csignal>

#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "frontend/decimal_separator.h"
#include "port/write_all.h"
#include "support/fixed_text.h"

namespace voka {
namespace {

const char* invoked_as = "";

// The kernel marks the link of a file removed or replaced while it runs (a package upgrade).
std::string_view without_deleted_mark(std::string_view path) {
    constexpr std::string_view mark = " (deleted)";
    return path.ends_with(mark) ? path.substr(0, path.size() - mark.size()) : path;
}

std::string_view without_directory(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// LC_ALL, then LC_NUMERIC, then LANG, as setlocale reads them; only the numeric category loads.
char locale_decimal_separator() {
    if (std::setlocale(LC_NUMERIC, "") == nullptr) return '.';
    const char* const point = std::localeconv()->decimal_point;
    return decimal_separator_from(point != nullptr ? std::string_view(point) : std::string_view());
}

// A reader that went away is no failure of the run: no signal may end it before its status.
int write_ignoring_pipe_signal(int fd, std::string_view bytes) {
    static bool pipe_signal_ignored = false;
    if (!pipe_signal_ignored) {
        std::signal(SIGPIPE, SIG_IGN);
        pipe_signal_ignored = true;
    }
    return write_all(fd, bytes);
}

}  // namespace

RunRequest platform_run_request(PortAccess& port, const Deliverable& deliverable, int argc, char** argv) {
    if (argc > 0) invoked_as = argv[0];
    return {port, deliverable, locale_decimal_separator(), words_from_argument_list(argc, argv),
            &program_name};
}

// The file actually running, not whatever the caller put in argv[0]; read once.
std::string_view program_name() {
    static char path[4096];
    static std::string_view name;
    if (name.empty()) {
        const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
        name = length > 0 && static_cast<std::size_t>(length) < sizeof path
                   ? without_directory(without_deleted_mark({path, static_cast<std::size_t>(length)}))
                   : without_directory(invoked_as);
    }
    return name;
}

void reopen_closed_standard_streams() {
    pollfd streams[] = {{STDIN_FILENO, 0, 0}, {STDOUT_FILENO, 0, 0}, {STDERR_FILENO, 0, 0}};
    // One call in the usual case: poll marks a descriptor that is not open with POLLNVAL.
    if (::poll(streams, 3, 0) < 0) return;
    for (const pollfd& stream : streams) {
        if ((stream.revents & POLLNVAL) == 0) continue;
        // The lowest free number is taken, which is this one: the lower ones are open by now.
        const int fd = ::open("/dev/null", stream.fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        // Without even the null device, nothing may be opened in the stream's place.
        if (fd != stream.fd) ::_exit(exit_failure_report);
    }
}

int write_standard_output(std::string_view bytes) {
    if (bytes.empty()) return 0;
    const int error = write_ignoring_pipe_signal(STDOUT_FILENO, bytes);
    return error == EPIPE ? 0 : error;
}

void write_standard_error(std::string_view bytes) {
    if (!bytes.empty()) write_ignoring_pipe_signal(STDERR_FILENO, bytes);
}

void report_unwritten_answer(int error) {
    FixedText<256> line;
    line.append(program_name());
    line.append(": the answer could not be written: ");
    const char* const text = ::strerrordesc_np(error);
    line.append(text != nullptr ? std::string_view(text) : std::string_view("unknown error"));
    line.append('\n');
    write_standard_error(line.view());
}

}  // namespace voka
