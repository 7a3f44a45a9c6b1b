// The Windows hardware programs through a port-I/O helper, under Wine, which like Windows of the
// NT family lets no program run in and out. The helpers are test doubles built with the programs
// (tests/windows/port_helper_double): one with the simulated box behind the two registers, one
// whose driver is not running.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <unistd.h>

#include "process_runner.h"

namespace voka::testing {
namespace {

using Words = std::vector<std::string>;

const std::string helper_name = VOKA_PORT_HELPER_NAME;

std::string helper_double(const std::string& variant) {
    return std::string(VOKA_PORT_HELPER_DOUBLES) + "/" + variant + "/" + helper_name;
}

// The current directory of this process, and so of the programs it starts, for one scope.
class CurrentDirectory {
public:
    explicit CurrentDirectory(const std::string& path) : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(path);
    }
    ~CurrentDirectory() { std::filesystem::current_path(previous_); }
    CurrentDirectory(const CurrentDirectory&) = delete;
    CurrentDirectory& operator=(const CurrentDirectory&) = delete;

private:
    std::filesystem::path previous_;
};

// kodrun_voka1.exe copied into a folder of its own, with a helper double beside it or not.
class PortHelperTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(program_folder);
        std::filesystem::copy_file(program_path("kodrun_voka1"), program);
    }
    void put_beside_program(const std::string& variant) const {
        std::filesystem::copy_file(helper_double(variant), program_folder + "/" + helper_name);
    }
    ProcessResult run_hardware(const Words& words, const std::vector<std::string>& environment) const {
        Words argv{program};
        argv.insert(argv.end(), words.begin(), words.end());
        return run_process(argv, environment);
    }

    TemporaryDirectory directory;
    std::string program_folder = directory.file("program");
    std::string program = program_folder + "/" + program_file_name("kodrun_voka1");
};

const std::string box_state = "data=0xB0\ninput0=700\ninput1=1023\n";

// Every keyword (with arguments where it takes them), as the deliverable for LPT1 answers it.
const std::vector<Words> every_keyword = {
    {"ea", "0"},       {"nea", "1"},        {"ead", "1"},         {"nead", "0"},      {"sb", "2", "1"},
    {"nsb", "3"},      {"rsb", "2"},        {"sa", "0", "5"},     {"nsa", "0"},       {"rsa", "1"},
    {"sad", "0", "3"}, {"nsad", "0"},       {"rsad", "0"},        {"eb", "0"},        {"neb", "0"},
    {"titre"},         {"detail"},          {"stdea", "1"},       {"stdnea", "0"},    {"stdead", "0"},
    {"stdeas", "1"},   {"stdnead", "1"},    {"stdsa", "0", "1"},  {"stdnsa", "0"},    {"stdrsa", "0"},
    {"stdsad", "0", "2"}, {"stdsas", "0", "3"}, {"stdnsad", "0"}, {"stdrsad", "0"},   {"stdrsas", "0"},
    {"stdeb", "0"},    {"stdneb", "0"},     {"stdsb", "1", "1"},  {"stdnsb", "2"},    {"stdrsb", "1"},
    {"stdtitre"},      {"stddetail"},       {"xyz"},              {},
};

// With the box behind the helper, every keyword answers as the simulated box's program does,
// through the same register accesses in the same order.
TEST_F(PortHelperTest, EveryKeywordAnswersAsTheSimulatedBoxWithTheSameRegisterAccesses) {
    put_beside_program("box");
    const std::string double_state = directory.file("double-state");
    const std::string double_trace = directory.file("double-trace");
    const std::string sim_state = directory.file("sim-state");
    const std::string sim_trace = directory.file("sim-trace");
    for (const Words& words : every_keyword) {
        SCOPED_TRACE(::testing::PrintToString(words));
        write_file(double_state, box_state);
        write_file(sim_state, box_state);
        write_file(double_trace, "");
        write_file(sim_trace, "");
        const ProcessResult through_helper = run_hardware(
            words, {"LC_ALL=C", "VOKA_DOUBLE_STATE=" + double_state, "VOKA_DOUBLE_TRACE=" + double_trace});
        Words sim_argv{program_path("kodrun_voka1_sim")};
        sim_argv.insert(sim_argv.end(), words.begin(), words.end());
        const ProcessResult simulated =
            run_process(sim_argv, {"LC_ALL=C", "VOKA_SIM_STATE=" + sim_state, "VOKA_SIM_TRACE=" + sim_trace});
        EXPECT_EQ(through_helper.standard_output, simulated.standard_output) << through_helper.standard_error;
        EXPECT_EQ(through_helper.standard_error, "");
        EXPECT_EQ(through_helper.exit_status, simulated.exit_status);
        EXPECT_EQ(read_file(double_trace), read_file(sim_trace));
        EXPECT_FALSE(read_file(sim_trace).empty()) << "every run starts the box";
    }
}

struct RefusalCase {
    std::string name;
    std::string beside_program;  // the double beside the program, or none
    bool in_current_folder_and_path;
    std::string advice;  // in the standard-error line
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class PortHelperRefusalTest : public PortHelperTest, public ::testing::WithParamInterface<RefusalCase> {};

// Without a usable helper the run goes on with direct access, which faults: the report as ever on
// standard output, and one line on standard error saying what to do.
TEST_P(PortHelperRefusalTest, GivesThePrivilegeReportAndSaysWhatToDo) {
    const RefusalCase& c = GetParam();
    if (!c.beside_program.empty()) put_beside_program(c.beside_program);
    std::vector<std::string> environment{"LC_ALL=C", "VOKA_DOUBLE_STATE=" + directory.file("state")};
    write_file(directory.file("state"), box_state);
    std::string planted_folder = directory.file("planted");
    std::filesystem::create_directories(planted_folder);
    std::filesystem::copy_file(helper_double("box"), planted_folder + "/" + helper_name);
    std::optional<CurrentDirectory> current;
    if (c.in_current_folder_and_path) {
        current.emplace(planted_folder);
        environment.push_back("WINEPATH=" + windows_path(planted_folder));
    }
    const ProcessResult result = run_hardware({"ea", "0"}, environment);
    EXPECT_EQ(result.standard_output.rfind("Exception EPrivilege dans le module kodrun_voka1.exe \xE0 ", 0), 0u)
        << result.standard_output;
    EXPECT_EQ(result.exit_status, 1);
    const std::string head = "kodrun_voka1.exe: no access to the parallel port at 0x378: ";
    EXPECT_EQ(result.standard_error.rfind(head, 0), 0u) << result.standard_error;
    EXPECT_NE(result.standard_error.find(c.advice), std::string::npos) << result.standard_error;
    EXPECT_EQ(result.standard_error.find('\n'), result.standard_error.size() - 1) << "one line";
}

INSTANTIATE_TEST_SUITE_P(
    Helpers, PortHelperRefusalTest,
    ::testing::Values(
        RefusalCase{"none", "", false, "put " + helper_name + " beside the program and run the program once as administrator"},
        RefusalCase{"driver_not_running", "driver-closed", false,
                    "the driver of the port-I/O helper " + helper_name + " is not running: run the program once as administrator"},
        // A DLL planted in the current folder or on PATH is never loaded.
        RefusalCase{"only_in_current_folder_and_on_path", "", true, "put " + helper_name + " beside the program"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

}  // namespace
}  // namespace voka::testing
