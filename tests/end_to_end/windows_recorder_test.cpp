// kodrun_voka_record.exe under Wine, run as a user would: the simulated box into a file and onto
// standard output, the port through the helper double, the refusal without a helper, and the
// command line's and the output's failures, with the same bytes and statuses as on Linux.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "process_runner.h"
#include "recording_text.h"

namespace voka::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using Words = std::vector<std::string>;

const std::string helper_name = VOKA_PORT_HELPER_NAME;
const std::string box_state = "data=0xB0\ninput0=700\ninput1=1023\n";



// The recorder in a folder of its own (where a helper DLL would go), and a simulated box.
class WindowsRecorderTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(folder);
        std::filesystem::copy_file(program_path("kodrun_voka_record"), recorder);
        write_file(state, box_state);
    }
    void put_helper_beside_recorder() const {
        std::filesystem::copy_file(std::string(VOKA_PORT_HELPER_DOUBLES) + "/box/" + helper_name,
                                   folder + "/" + helper_name);
    }
    ProcessResult record(const Words& words) const {
        Words argv{recorder};
        argv.insert(argv.end(), words.begin(), words.end());
        return run_process(argv, {"LC_ALL=C", "VOKA_DOUBLE_STATE=" + state});
    }
    std::string simulated() const { return "sim:" + windows_path(state); }

    TemporaryDirectory directory;
    std::string folder = directory.file("program");
    std::string recorder = folder + "/" + program_file_name("kodrun_voka_record");
    std::string state = directory.file("state");
    std::string output = directory.file("recording.csv");
};

// Each line "TIME,700,1023" with its time at or after its slot (absolute slots: none early),
// ended by a line feed alone, as on every system.
void expect_samples_on_their_slots(const std::string& recording, std::size_t count, double period,
                                   const std::string& values) {
    const std::vector<std::string> lines = lines_of(recording);
    ASSERT_EQ(lines.size(), count + 1) << recording;
    EXPECT_EQ(recording.find('\r'), std::string::npos);
    EXPECT_EQ(lines[0], "time_s,input0,input1");
    EXPECT_EQ(lines[1], "0.000000," + values);
    double previous = -1;
    for (std::size_t sample = 0; sample < count; ++sample) {
        const std::string& line = lines[sample + 1];
        ASSERT_EQ(line.substr(line.find(',')), "," + values) << line;
        const double time = std::stod(line.substr(0, line.find(',')));
        EXPECT_GE(time + 1e-6, static_cast<double>(sample) * period) << line;
        EXPECT_GT(time, previous) << line;
        previous = time;
    }
}

// A file is synchronised by a thread of the recorder's own.
TEST_F(WindowsRecorderTest, RecordsTheSimulatedBoxIntoAFileOnItsSlots) {
    SKIP_WHERE_EMULATED();
    const ProcessResult result = record({"--port", simulated(), "--rate", "100", "--count", "5", "--output",
                                         windows_path(output)});
    EXPECT_EQ(result.exit_status, 0) << result.standard_error;
    EXPECT_EQ(result.standard_output, "");
    expect_samples_on_their_slots(read_file(output), 5, 0.01, "700,1023");
    EXPECT_THAT(result.standard_error, StartsWith("kodrun_voka_record: 5 samples in "));
    EXPECT_THAT(result.standard_error, HasSubstr(" 0 missed slots; started 20"));
}

// The schedule knows the end: slots at 0, 10, ... 40 ms, none at 50.
TEST_F(WindowsRecorderTest, ADurationEndsBeforeTheSlotAtItsEnd) {
    const ProcessResult result = record({"--port", simulated(), "--rate", "100", "--duration", "0.05"});
    EXPECT_EQ(result.exit_status, 0) << result.standard_error;
    expect_samples_on_their_slots(result.standard_output, 5, 0.01, "700,1023");
}

// The trigger is the library's, as on Linux: the kept samples first with their sign, then the
// rising sine's first sample above the level at time 0; none at all is an empty recording.
TEST_F(WindowsRecorderTest, ATriggerStartsTheRecordingAndNoneByTheTimeoutEndsItWithStatusFive) {
    write_file(state, "data=0xB0\ninput0=sine 0.2\ninput1=1023\n");
    const ProcessResult result = record({"--port", simulated(), "--rate", "200", "--trigger", "input0>512",
                                         "--pretrigger", "0.05", "--count", "3"});
    EXPECT_EQ(result.exit_status, 0) << result.standard_error;
    const std::vector<std::string> lines = lines_of(result.standard_output);
    ASSERT_EQ(lines.size(), 14u) << result.standard_output;
    EXPECT_EQ(lines[1].substr(0, 4), "-0.0") << lines[1];
    EXPECT_EQ(lines[10].substr(0, 5), "-0.00") << lines[10];
    ASSERT_EQ(lines[11].substr(0, 9), "0.000000,") << lines[11];
    EXPECT_GT(std::stoi(lines[11].substr(9)), 512) << lines[11];
    const ProcessResult none = record({"--port", simulated(), "--trigger", "input1<512", "--trigger-timeout", "0.2"});
    EXPECT_EQ(none.exit_status, 5) << none.standard_error;
    EXPECT_EQ(none.standard_output, "time_s,input0,input1\n");
    EXPECT_THAT(none.standard_error, HasSubstr("no trigger came within 0.200 s"));
}

TEST_F(WindowsRecorderTest, WritesTabSeparatedVoltsOnStandardOutputAsWritten) {
    const ProcessResult result = record({"--port", simulated(), "--format", "tsv", "--volts", "--count", "2"});
    EXPECT_EQ(result.exit_status, 0) << result.standard_error;
    const std::vector<std::string> lines = lines_of(result.standard_output);
    ASSERT_EQ(lines.size(), 3u) << result.standard_output;
    EXPECT_EQ(result.standard_output.find('\r'), std::string::npos);
    EXPECT_EQ(lines[0], "time_s\tinput0_V\tinput1_V");
    EXPECT_EQ(lines[1], "0.000000\t3.41796875\t4.9951171875");
}

// The port's turn is held by a thread of the library's.
TEST_F(WindowsRecorderTest, RecordsThePortThroughTheHelperBesideIt) {
    SKIP_WHERE_EMULATED();
    put_helper_beside_recorder();
    const ProcessResult result = record({"--port", "1", "--rate", "100", "--count", "3"});
    EXPECT_EQ(result.exit_status, 0) << result.standard_error;
    expect_samples_on_their_slots(result.standard_output, 3, 0.01, "700,1023");
}

// Without a helper the port is refused, with what to do, and the file named for the output is
// not left behind.
TEST_F(WindowsRecorderTest, WithoutAHelperThePortIsRefusedAndNoFileIsLeft) {
    const ProcessResult result = record({"--port", "1", "--count", "3", "--output", windows_path(output)});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.standard_output, "");
    EXPECT_EQ(result.standard_error,
              "kodrun_voka_record: no access to the parallel port at 0x378: Windows lets a program reach it only "
              "through a port-I/O helper: put " +
                  helper_name + " beside kodrun_voka_record.exe and run the program once as administrator, so that "
                                "the helper installs its driver\n");
    EXPECT_FALSE(file_exists(output));
}

struct FailureCase {
    std::string name;
    Words words;
    int exit_status;
    std::string line;
};

class WindowsRecorderFailureTest : public WindowsRecorderTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(WindowsRecorderFailureTest, SaysWhatIsWrongWithItsStatus) {
    const FailureCase& failure = GetParam();
    const ProcessResult result = record(failure.words);
    EXPECT_EQ(result.exit_status, failure.exit_status);
    EXPECT_EQ(result.standard_output, "");
    EXPECT_EQ(result.standard_error, "kodrun_voka_record: " + failure.line + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WindowsRecorderFailureTest,
    ::testing::Values(
        FailureCase{"unknown_option", {"--bogus"}, 2, "'--bogus': not an option (see --help)"},
        // Windows has no parallel-port device to name.
        FailureCase{"device_path", {"--port", "/dev/parport0"}, 2, "--port: not a port name: '/dev/parport0'"},
        FailureCase{"rate_too_low",
                    {"--port", "sim:unused", "--rate", "0.00000000001", "--count", "2"},
                    2,
                    "--rate: too low, one sample in more than 290 years: '0.00000000001'"},
        FailureCase{"output_folder_missing",
                    {"--output", "Z:\\nonexistent-folder\\recording.csv"},
                    4,
                    "--output: cannot open 'Z:\\nonexistent-folder\\recording.csv': No such file or directory"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

}  // namespace
}  // namespace voka::testing
