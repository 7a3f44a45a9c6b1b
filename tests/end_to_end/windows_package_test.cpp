// The Windows package as a user has it: a build's zip unpacked into a fresh folder, and from
// there, under Wine, a simulator program, the recorder, and a C program built with the mingw-w64
// compiler against the unpacked header and import library, running on the unpacked DLL.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "process_runner.h"

namespace voka::testing {
namespace {

using ::testing::HasSubstr;
using Words = std::vector<std::string>;

const std::string package = VOKA_WINDOWS_PACKAGE;
const std::string helper_name = VOKA_PORT_HELPER_NAME;
const std::string version = VOKA_PACKAGE_VERSION;

const std::string recorder = "bin/kodrun_voka_record.exe";
// The files of every package.
const std::set<std::string> package_files{
    recorder, "bin/kodrun_voka_control.exe", "examples/control/bath.rules", "examples/control/bath.state",
    "bin/kodrun_voka1.exe", "bin/kodrun_voka2.exe", "bin/kodrun_voka3.exe",
    "bin/kodrun_voka1_sim.exe", "bin/kodrun_voka2_sim.exe", "bin/kodrun_voka3_sim.exe",
    "bin/kodrun_voka.dll", "lib/kodrun_voka.dll.a", "lib/libkodrun_voka.a",
    "include/kodrun_voka.h", "include/kodrun_voka_version.h", "examples/read_inputs.c",
    "python/kodrun_voka/__init__.py", "python/kodrun_voka/plot.py", "python/kodrun_voka/_constants.py",
    "python/kodrun_voka/_binding.py", "python/kodrun_voka/_box.py", "python/kodrun_voka/_calibration.py",
    "python/kodrun_voka/_errors.py",
    "python/kodrun_voka/_recording.py", "python/kodrun_voka/_sample_format.py", "python/kodrun_voka/_sampling.py",
    "python/kodrun_voka/py.typed", "python/kodrun_voka/kodrun_voka.dll", "README.txt", "LICENSE.txt"};

// The zip unpacked afresh for each test, and a simulated box's state file beside it.
class WindowsPackageTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(file_exists(package)) << "no package " << package
                                          << ": made by cpack in the Windows build tree, as scripts/test.sh does";
        const ProcessResult unpacked = run_host_process({VOKA_UNZIP, "-q", package, "-d", unpacked_folder}, {});
        ASSERT_EQ(unpacked.exit_status, 0) << unpacked.standard_error;
        ASSERT_TRUE(std::filesystem::is_directory(top)) << "the zip holds no folder " << top;
        write_file(state, "data=0x00\ninput0=700\ninput1=300\n");
    }

    std::set<std::string> unpacked_files() const {
        std::set<std::string> files;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(top)) {
            if (entry.is_regular_file()) files.insert(std::filesystem::relative(entry.path(), top).generic_string());
        }
        return files;
    }

    TemporaryDirectory directory;
    std::string unpacked_folder = directory.file("unpacked");
    std::string top = unpacked_folder + "/" + std::filesystem::path(package).stem().string();
    std::string state = directory.file("box");
};

// Every line ends in CR LF, for Notepad.
bool windows_lines(const std::string& text) {
    if (text.empty() || text.back() != '\n') return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) return false;
        if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) return false;
    }
    return true;
}

TEST_F(WindowsPackageTest, HoldsTheProgramsTheLibraryTheModuleAndTheNotesAndNothingElse) {
    // Nothing of the tests' (the port helper's doubles, the launcher) may travel with it.
    EXPECT_EQ(unpacked_files(), package_files);

    const std::string readme = read_file(top + "/README.txt");
    EXPECT_TRUE(windows_lines(readme)) << "README.txt has a line not ended by CR LF";
    EXPECT_TRUE(windows_lines(read_file(top + "/LICENSE.txt"))) << "LICENSE.txt has a line not ended by CR LF";
    EXPECT_THAT(readme, HasSubstr("Put " + helper_name + " in bin\\ beside the programs"));
    EXPECT_THAT(read_file(top + "/LICENSE.txt"), HasSubstr("MIT License"));

    // The module's DLL is the programs' one, and its constants are this version's.
    EXPECT_EQ(read_file(top + "/python/kodrun_voka/kodrun_voka.dll"), read_file(top + "/bin/kodrun_voka.dll"));
    EXPECT_THAT(read_file(top + "/python/kodrun_voka/_constants.py"), HasSubstr("__version__ = \"" + version + "\"\n"));
}

struct SimulatorCase {
    Words words;
    std::string output;
};

TEST_F(WindowsPackageTest, TheSimulatorProgramRunsFromTheUnpackedFolder) {
    const std::vector<SimulatorCase> cases{{{"titre"}, "VOKA en LPT1:\r\n"}, {{"ea", "1"}, "300\r\n"}};
    for (const SimulatorCase& c : cases) {
        Words argv{top + "/bin/kodrun_voka1_sim.exe"};
        argv.insert(argv.end(), c.words.begin(), c.words.end());
        const ProcessResult result = run_process(argv, {"VOKA_SIM_STATE=" + state, "LC_ALL=C"});
        EXPECT_EQ(result.standard_output, c.output) << c.words[0];
        EXPECT_EQ(result.exit_status, 0) << c.words[0] << ": " << result.standard_error;
        EXPECT_EQ(result.standard_error, "") << c.words[0];
    }
}

TEST_F(WindowsPackageTest, ACProgramBuiltAgainstTheUnpackedFilesRunsOnTheUnpackedLibrary) {
    const std::string program = top + "/bin/read_inputs.exe";
    const ProcessResult built = run_host_process(
        {VOKA_WINDOWS_C_COMPILER, "-std=c99", "-Wall", "-Wextra", "-Werror", "-I" + top + "/include",
         top + "/examples/read_inputs.c", top + "/lib/kodrun_voka.dll.a", "-o", program},
        {"PATH=/usr/bin:/bin"});
    ASSERT_EQ(built.exit_status, 0) << built.standard_output << built.standard_error;

    const ProcessResult simulated = run_process({program, "sim:" + windows_path(state)}, {"LC_ALL=C"});
    EXPECT_EQ(simulated.standard_output, "700 300\r\n");
    EXPECT_EQ(simulated.exit_status, 0) << simulated.standard_error;

    // No helper beside the DLL: the port refused, with the library's advice.
    const ProcessResult refused = run_process({program, "1"}, {"LC_ALL=C"});
    EXPECT_EQ(refused.standard_output, "");
    EXPECT_EQ(refused.exit_status, 1);
    EXPECT_THAT(refused.standard_error, HasSubstr("put " + helper_name + " beside kodrun_voka.dll"));
}

// Onto standard output, which starts no thread of the recorder's: it runs under qemu-user too.
TEST_F(WindowsPackageTest, TheRecorderRecordsTheSimulatedBox) {
    const ProcessResult result = run_process(
        {top + "/" + recorder, "--port", "sim:" + windows_path(state), "--rate", "100", "--count", "5"}, {"LC_ALL=C"});
    ASSERT_EQ(result.exit_status, 0) << result.standard_error;
    EXPECT_THAT(result.standard_error, HasSubstr("5 samples in "));
    EXPECT_TRUE(std::regex_match(result.standard_output,
                                 std::regex(R"(time_s,input0,input1\n0\.000000,700,300\n([0-9]+\.[0-9]{6},700,300\n){4})")))
        << result.standard_output;
}

}  // namespace
}  // namespace voka::testing
