#pragma once

#include <string>
#include <vector>

#include "testing/temporary_folder.h"

namespace voka::testing {

struct ProcessResult {
    std::string standard_output;
    std::string standard_error;
    int exit_status = -1;  // -1 when the process did not exit normally
};

// The programs under test are the Linux ones, or the Windows ones run under Wine.
bool windows_programs();
// Whether the programs run under Wine's 32-bit loader under qemu-user (a kernel that cannot run
// 32-bit x86 code).
bool programs_emulated();

// Under qemu-user, 32-bit Windows programs' runs that start threads (a box's turn thread, a
// release on another thread, the recorder's syncing thread) have been seen to stop for good
// (2 runs in 20) or to crash in qemu or in Wine's client code ("uncaught target signal 11",
// "stack smashing detected"; 3 runs in 10), never natively in 64 bits: not understood, so they
// are not run there.
#define SKIP_WHERE_EMULATED()                                                                            \
    if (::voka::testing::programs_emulated()) GTEST_SKIP() << "runs with threads have hung or crashed under qemu-user"

// Runs `argv` (argv[0] is the file to execute, found as given) with exactly `environment`
// ("NAME=value" entries) and standard input from /dev/null. For the Windows programs, the
// first argument naming a ".exe" is started through Wine (32-bit Wine under qemu-user where the
// kernel cannot run it), with Wine's own variables added.
ProcessResult run_process(const std::vector<std::string>& argv, const std::vector<std::string>& environment);

// Runs `argv` as run_process runs a Linux program, whatever the programs under test: for the
// tools a test needs on the way (an unpacker, a cross compiler), never through Wine.
ProcessResult run_host_process(const std::vector<std::string>& argv, const std::vector<std::string>& environment);

// Starts `argv` as run_process does, with standard output and error going to /dev/null, and
// returns at once with the process id; the caller ends it with wait_process (or kills it first).
int start_process(const std::vector<std::string>& argv, const std::vector<std::string>& environment);

// Waits for a process from start_process: its exit status, or -1 when it did not exit normally.
int wait_process(int process_id);

// The built program `name` (e.g. "kodrun_voka1_sim").
std::string program_path(const std::string& name);

// The Windows form of a Unix path under Wine's drive Z:.
std::string windows_path(std::string path);

// The file name of program `name` as the program itself names it: "kodrun_voka1.exe" on Windows.
std::string program_file_name(const std::string& name);

// A fresh directory for one test's files, removed with everything in it when this goes.
class TemporaryDirectory : public TemporaryFolder {
public:
    TemporaryDirectory() : TemporaryFolder("voka-test") {}
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& contents);
bool file_exists(const std::string& path);

}  // namespace voka::testing
