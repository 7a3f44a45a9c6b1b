// kodrun_voka.dll under Wine, through a C program that uses it (tests/windows/library_check):
// the simulated box, the port through the helper double, the refusal without a helper, a turn
// taken on one thread and let go on another, and a turn left by a process that ended.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "process_runner.h"

namespace voka::testing {
namespace {

using Words = std::vector<std::string>;

const std::string helper_name = VOKA_PORT_HELPER_NAME;

// The checker and the library in a folder of their own, with the box's helper double beside
// the library or not.
class WindowsLibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(folder);
        std::filesystem::copy_file(VOKA_LIBRARY_CHECK, checker);
        std::filesystem::copy_file(VOKA_WINDOWS_LIBRARY, folder + "/kodrun_voka.dll");
        write_file(state, "data=0xB0\ninput0=700\ninput1=1023\n");
    }
    void put_helper_beside_library() const {
        std::filesystem::copy_file(std::string(VOKA_PORT_HELPER_DOUBLES) + "/box/" + helper_name, folder + "/" + helper_name);
    }
    ProcessResult check(const Words& words) const {
        Words argv{checker};
        argv.insert(argv.end(), words.begin(), words.end());
        return run_process(argv, {"LC_ALL=C", "VOKA_DOUBLE_STATE=" + state});
    }

    TemporaryDirectory directory;
    std::string folder = directory.file("program");
    std::string checker = folder + "/library_check.exe";
    std::string state = directory.file("state");
};

// Every line of the checker's says ok; what failed is in the output.
void expect_all_ok(const ProcessResult& result) {
    EXPECT_EQ(result.exit_status, 0) << result.standard_output << result.standard_error;
    EXPECT_EQ(result.standard_output.find("FAIL"), std::string::npos) << result.standard_output;
    EXPECT_NE(result.standard_output.find("ok version"), std::string::npos) << result.standard_output;
}

TEST_F(WindowsLibraryTest, TheSimulatedBoxAnswersEveryCallAndTakesTurnsAcrossThreads) {
    SKIP_WHERE_EMULATED();
    const ProcessResult result = check({"sim", state});
    expect_all_ok(result);
    EXPECT_NE(result.standard_output.find("ok the second box holds once the first let go"), std::string::npos);
}

TEST_F(WindowsLibraryTest, ThePortThroughTheHelperBesideTheLibraryAnswersEveryCall) {
    SKIP_WHERE_EMULATED();
    put_helper_beside_library();
    const ProcessResult result = check({"helper"});
    expect_all_ok(result);
    EXPECT_NE(result.standard_output.find("ok release on another thread"), std::string::npos);
}

TEST_F(WindowsLibraryTest, WithoutTheHelperThePortIsRefusedWithAdvice) {
    const ProcessResult result = check({"no-helper"});
    expect_all_ok(result);
    EXPECT_NE(result.standard_output.find("advice: no access to the parallel port at 0x378: Windows lets a program "
                                          "reach it only through a port-I/O helper: put " +
                                          helper_name + " beside kodrun_voka.dll"),
              std::string::npos)
        << result.standard_output;
}

// The turn's mutex is held by a thread of the library's, which ends with its process: a turn a
// process never let go of is taken over by the next holder, at once.
TEST_F(WindowsLibraryTest, ATurnLeftByAProcessThatEndedIsTakenOver) {
    SKIP_WHERE_EMULATED();
    put_helper_beside_library();
    expect_all_ok(check({"hold-and-exit"}));
    const ProcessResult after = check({"helper"});
    expect_all_ok(after);
}

}  // namespace
}  // namespace voka::testing
