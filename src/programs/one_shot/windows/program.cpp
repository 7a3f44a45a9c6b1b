#include "programs/one_shot/program.h"

#include <charconv>

#include <windows.h>

#include "frontend/decimal_separator.h"
#include "port/windows/module_file.h"
#include "support/fixed_text.h"

namespace voka {
namespace {

// LOCALE_SDECIMAL of the user's locale; "." where it gives none.
char locale_decimal_separator() {
    char separator[8];
    // The length counts the terminating NUL.
    const int length = GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, separator, sizeof separator);
    return decimal_separator_from(length > 0 ? std::string_view(separator, static_cast<std::size_t>(length - 1))
                                             : std::string_view());
}

// 0, or the Windows error code of the write that failed.
DWORD write_all(DWORD handle_id, std::string_view bytes) {
    const HANDLE handle = GetStdHandle(handle_id);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return ERROR_INVALID_HANDLE;
    while (!bytes.empty()) {
        DWORD written = 0;
        if (!WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
            return GetLastError();
        }
        if (written == 0) return ERROR_WRITE_FAULT;
        bytes.remove_prefix(written);
    }
    return 0;
}

}  // namespace

// Windows hands over one command-line text; the C runtime's own argument list is not used.
RunRequest platform_run_request(PortAccess& port, const Deliverable& deliverable, int, char**) {
    static SplitWordStorage storage;
    return {port, deliverable, locale_decimal_separator(), split_command_line(GetCommandLineA(), storage),
            &program_name};
}

std::string_view program_name() {
    static const ModuleFile program(nullptr);
    return program.name();
}

// Windows gives a process its standard handles as they are; a missing one is simply not written.
void reopen_closed_standard_streams() {}

int write_standard_output(std::string_view bytes) {
    if (bytes.empty()) return 0;
    const DWORD error = write_all(STD_OUTPUT_HANDLE, bytes);
    // A pipe whose reader went away, or no standard output at all: nobody to tell.
    if (error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA || error == ERROR_INVALID_HANDLE) return 0;
    return static_cast<int>(error);
}

void write_standard_error(std::string_view bytes) { write_all(STD_ERROR_HANDLE, bytes); }

void report_unwritten_answer(int error) {
    FixedText<256> line;
    line.append(program_name());
    line.append(": the answer could not be written: Windows error ");
    line.commit(std::to_chars(line.end(), line.limit(), error).ptr);
    line.append('\n');
    write_standard_error(line.view());
}

}  // namespace voka
