// The Windows hardware programs take turns on a port through a named mutex in the global
// namespace. Under Wine the port itself is refused at the first access (the report with nothing
// on standard error); a run that cannot have its turn ends before any access, with the same
// report and one line on standard error saying the port is busy. A simulator run waits for its
// state file's lock the same 5 seconds.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "process_runner.h"

namespace voka::testing {
namespace {

const std::string report_head = "Exception EPrivilege dans le module kodrun_voka1.exe \xE0 ";
const std::string report_tail = ".\nInstruction privil\xE9gi\xE9" "e.\r\n";

struct TimedResult {
    ProcessResult result;
    double seconds;
};

// kodrun_voka1 ea 0, launched while the launcher does what `mutex_setting` asks.
TimedResult run_with(const std::string& mutex_setting) {
    const auto start = std::chrono::steady_clock::now();
    ProcessResult result = run_process({VOKA_COMMAND_LINE_LAUNCHER, windows_path(program_path("kodrun_voka1"))},
                                       {"VOKA_LAUNCH_COMMAND_LINE=kodrun_voka1 ea 0", mutex_setting});
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return {result, elapsed.count()};
}

void expect_privilege_report(const ProcessResult& result) {
    const std::string& out = result.standard_output;
    ASSERT_EQ(out.size(), report_head.size() + 8 + report_tail.size()) << out;
    EXPECT_EQ(out.substr(0, report_head.size()), report_head);
    EXPECT_EQ(out.substr(report_head.size() + 8), report_tail);
    EXPECT_EQ(result.exit_status, 1);
}

TEST(WindowsPortTurns, ARunWaitsForItsTurnAndGivesUpAfterFiveSeconds) {
    const TimedResult held = run_with("VOKA_LAUNCH_HOLD_MUTEX=Global\\kodrun_voka_0378");
    expect_privilege_report(held.result);
    EXPECT_EQ(held.result.standard_error,
              "kodrun_voka1.exe: no access to the parallel port at 0x378: the port is busy: another run of this "
              "driver held it for more than 5 seconds\n");
    EXPECT_GE(held.seconds, 4.9) << "a wait cannot end early";
}

// The refusal of the port itself: under Wine, as on Windows of the NT family, no program may run
// in and out, and there is no port helper beside the programs.
const std::string port_refusal =
    "kodrun_voka1.exe: no access to the parallel port at 0x378: Windows lets a program reach it only through a "
    "port-I/O helper: put " VOKA_PORT_HELPER_NAME " beside the program and run the program once as administrator, "
    "so that the helper installs its driver\n";

TEST(WindowsPortTurns, AnotherPortsMutexDoesNotHoldTheRunUp) {
    const TimedResult other = run_with("VOKA_LAUNCH_HOLD_MUTEX=Global\\kodrun_voka_0278");
    expect_privilege_report(other.result);
    EXPECT_EQ(other.result.standard_error, port_refusal) << "the refusal of the port itself, not a busy port";
}

TEST(WindowsPortTurns, AMutexLeftAbandonedByARunThatEndedAbruptlyIsTaken) {
    const TimedResult abandoned = run_with("VOKA_LAUNCH_ABANDON_MUTEX=Global\\kodrun_voka_0378");
    expect_privilege_report(abandoned.result);
    EXPECT_EQ(abandoned.result.standard_error, port_refusal);
}

TEST(WindowsPortTurns, ASimulatorRunGivesUpAfterFiveSecondsWhileAnotherHoldsTheStateFile) {
    TemporaryDirectory directory;
    const std::string state = directory.file("state");
    const std::string contents = "data=0x5A\ninput0=700\ninput1=300\n";
    write_file(state, contents);
    const auto start = std::chrono::steady_clock::now();
    const ProcessResult result =
        run_process({VOKA_COMMAND_LINE_LAUNCHER, windows_path(program_path("kodrun_voka1_sim"))},
                    {"VOKA_LAUNCH_COMMAND_LINE=kodrun_voka1_sim ea 0", "VOKA_LAUNCH_HOLD_FILE_LOCK=" + windows_path(state + ".lock"),
                     "VOKA_SIM_STATE=" + windows_path(state)});
    const std::chrono::duration<double> waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(result.standard_output, "");
    EXPECT_EQ(result.standard_error, "kodrun_voka1_sim.exe: " + windows_path(state) +
                                         ": busy: another run has held its lock for 5 seconds\n");
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_GE(waited.count(), 4.9) << "a wait cannot end early";
    EXPECT_EQ(read_file(state), contents);
}

}  // namespace
}  // namespace voka::testing
