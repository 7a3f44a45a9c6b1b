// kodrun_voka_control.exe under Wine on the simulated box: it switches the heater, and its
// guardian, the program started again beside it, puts the safe state when the controller is
// killed outright or stops answering.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>

#include "process_runner.h"

namespace voka::testing {
namespace {

class WindowsControlTest : public ::testing::Test {
protected:
    // Waits (20 s at most, a bound and no timing) for `text` in the state file.
    bool state_is(const std::string& text) {
        for (int look = 0; look < 2000; ++look) {
            if (file_exists(state) && read_file(state) == text) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    TemporaryDirectory directory;
    std::string state = directory.file("box");
    std::string rules = directory.file("bath.rules");
};

TEST_F(WindowsControlTest, ItsGuardianPutsTheSafeStateWhenTheControllerIsKilledOrHangs) {
    write_file(rules, "heat A input 0 on below 500 off above 520\nsafe A off\nstale 2\n");
    for (const int signal : {SIGKILL, SIGSTOP}) {
        write_file(state, "data=0x78\ninput0=400\ninput1=300\n");
        const int controller = start_process({program_path("kodrun_voka_control"), windows_path(rules), "--port",
                                              "sim:" + windows_path(state), "--rate", "20"},
                                             {"LC_ALL=C"});
        ASSERT_TRUE(state_is("data=0x79\ninput0=400\ninput1=300\n"))
            << signal << ": A on, D kept: " << read_file(state);
        ::kill(controller, signal);
        EXPECT_TRUE(state_is("data=0xB8\ninput0=400\ninput1=300\n"))
            << signal << ": A off, D kept: " << read_file(state);
        if (signal == SIGSTOP) ::kill(controller, SIGKILL);  // where the guardian's end of it has not come yet
        EXPECT_NE(wait_process(controller), 0);
    }
}

TEST_F(WindowsControlTest, TheSafeStateAloneIsPut) {
    write_file(rules, "heat A input 0 on below 500 off above 520\nsafe A off\n");
    write_file(state, "data=0x79\ninput0=400\ninput1=300\n");
    const ProcessResult run = run_process(
        {program_path("kodrun_voka_control"), "--apply-safe-state", windows_path(rules), "--port", "sim:" + windows_path(state)},
        {"LC_ALL=C"});
    EXPECT_EQ(run.exit_status, 0) << run.standard_error;
    EXPECT_EQ(read_file(state), "data=0xB8\ninput0=400\ninput1=300\n") << "A off, D kept";
}

}  // namespace
}  // namespace voka::testing
