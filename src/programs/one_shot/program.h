#pragma once

#include <string_view>

#include "frontend/run_driver.h"
#include "interface/port_access.h"

namespace voka {

// What a run takes from the operating system, one implementation per platform.

// The run's request: the command-line words, the user locale's decimal separator and the
// program's deliverable.
RunRequest platform_run_request(PortAccess& port, const Deliverable& deliverable, int argc, char** argv);

// The running program's own file name, without its directory.
std::string_view program_name();

// First thing at start-up: any of the standard descriptors 0 to 2 that the caller left closed
// is opened on the null device, so that no file the run opens later takes its number and
// receives what is meant for the standard streams.
void reopen_closed_standard_streams();

// Raw bytes, no conversion of line ends or code page. Answers 0 when they went out or the
// reader had gone away (no failure of the run), else the system's error code.
int write_standard_output(std::string_view bytes);
// A failed write here is not reported.
void write_standard_error(std::string_view bytes);
// One line on standard error: the answer could not be written, and why.
void report_unwritten_answer(int error);

// The run's output, then its exit status: an answer that could not be written is a failure the
// caller must see (a failure report that could not be written still ends the run with 1).
inline int deliver_output(int status, std::string_view bytes) {
    const int error = write_standard_output(bytes);
    if (error == 0 || status != exit_success) return status;
    report_unwritten_answer(error);
    return exit_answer_unwritten;
}

}  // namespace voka
