// kodrun_voka_record run as a user would: against the simulated box, its output, its schedule
// (counts and order, never wall time), its signals and its failures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "process_runner.h"

namespace voka::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using Words = std::vector<std::string>;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// "time,input0,input1" split at `separator`.
std::vector<std::string> fields(const std::string& line, char separator = ',') {
    std::vector<std::string> parts;
    std::istringstream in(line);
    for (std::string part; std::getline(in, part, separator);) parts.push_back(part);
    return parts;
}

// The summary's count of missed slots: "..., N missed slots; started ...".
unsigned long missed_in(const std::string& summary) {
    const std::size_t end = summary.find(" missed slots");
    const std::size_t start = summary.rfind(", ", end);
    return std::stoul(summary.substr(start + 2, end - start - 2));
}

class RecorderTest : public ::testing::Test {
protected:
    void SetUp() override { write_file(state, "data=0x00\ninput0=700\ninput1=300\n"); }

    ProcessResult record(Words options) {
        Words argv{program_path("kodrun_voka_record"), "--port", "sim:" + state};
        argv.insert(argv.end(), options.begin(), options.end());
        return run_process(argv, {"LC_ALL=fr_FR.UTF-8"});
    }

    TemporaryDirectory directory;
    std::string state = directory.file("box");
};

TEST_F(RecorderTest, WritesAHeaderAndOneCsvLineASampleWithThePointWhateverTheLocale) {
    const ProcessResult result = record({"--count", "5", "--rate", "max"});
    EXPECT_EQ(result.exit_status, 0) << result.standard_error;
    const std::vector<std::string> lines = lines_of(result.standard_output);
    ASSERT_EQ(lines.size(), 6u) << result.standard_output;
    EXPECT_EQ(lines[0], "time_s,input0,input1");
    EXPECT_EQ(lines[1], "0.000000,700,300");
    double previous = 0;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string> parts = fields(lines[i]);
        ASSERT_EQ(parts.size(), 3u) << lines[i];
        EXPECT_EQ(parts[0].size() - parts[0].find('.'), 7u) << "microseconds: " << lines[i];
        EXPECT_GE(std::stod(parts[0]), previous);
        previous = std::stod(parts[0]);
        EXPECT_EQ(parts[1], "700");
        EXPECT_EQ(parts[2], "300");
    }
    EXPECT_EQ(result.standard_output.back(), '\n');
    EXPECT_EQ(result.standard_output.find('\r'), std::string::npos) << "lines end in LF alone";
    EXPECT_THAT(result.standard_error, StartsWith("kodrun_voka_record: 5 samples in "));
    EXPECT_THAT(result.standard_error, HasSubstr("0 missed slots; started 20"));
}

// A sawtooth of 1024 counts a second sampled at 100 Hz: about ten counts a sample, and the time
// stamps say by how much.
TEST_F(RecorderTest, AMovingInputMovesWithTheTimeStamps) {
    write_file(state, "data=0x00\ninput0=ramp 1\ninput1=300\n");
    const ProcessResult result = record({"--count", "20", "--rate", "100"});
    EXPECT_EQ(result.exit_status, 0);
    const std::vector<std::string> lines = lines_of(result.standard_output);
    ASSERT_EQ(lines.size(), 21u);
    for (std::size_t i = 2; i < lines.size(); ++i) {
        const std::vector<std::string> before = fields(lines[i - 1]);
        const std::vector<std::string> after = fields(lines[i]);
        const double elapsed = std::stod(after[0]) - std::stod(before[0]);
        const int step = (std::stoi(after[1]) - std::stoi(before[1]) + 1024) % 1024;
        // The stamp is taken just before the conversion starts: a count or two either way.
        EXPECT_NEAR(step, elapsed * 1024, 3) << lines[i - 1] << " then " << lines[i];
    }
}

TEST_F(RecorderTest, VoltsAndTabsSayTheUnitInTheHeader) {
    const ProcessResult result = record({"--count", "2", "--rate", "max", "--volts", "--format", "tsv"});
    EXPECT_EQ(result.exit_status, 0);
    const std::vector<std::string> lines = lines_of(result.standard_output);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "time_s\tinput0_V\tinput1_V");
    EXPECT_EQ(lines[1], "0.000000\t3.41796875\t1.46484375") << "count x 5 / 1024, exactly";
}

TEST_F(RecorderTest, NoSampleIsTakenBeforeItsSlot) {
    const ProcessResult result = record({"--count", "10", "--rate", "200"});
    EXPECT_EQ(result.exit_status, 0);
    const std::vector<std::string> lines = lines_of(result.standard_output);
    ASSERT_EQ(lines.size(), 11u);
    for (std::size_t k = 0; k < 10; ++k) {
        EXPECT_GE(std::stod(fields(lines[k + 1])[0]), static_cast<double>(k) / 200 - 1e-6) << lines[k + 1];
    }
}

TEST_F(RecorderTest, ADurationEndsAtTheFirstSlotAtOrAfterIt) {
    const ProcessResult result = record({"--duration", "0.05", "--rate", "100"});
    EXPECT_EQ(result.exit_status, 0);
    const std::size_t samples = lines_of(result.standard_output).size() - 1;
    EXPECT_EQ(samples + missed_in(result.standard_error), 5u) << "slots at 0, 10, 20, 30 and 40 ms";
}

TEST_F(RecorderTest, AnInterruptStopsAfterTheSampleInHandWithEverythingWrittenAndTheSummary) {
    const std::string output = directory.file("out.csv");
    const int recorder = start_process(
        {program_path("kodrun_voka_record"), "--port", "sim:" + state, "--rate", "100", "--output", output}, {});
    // Written out at least once a second: wait for some lines.
    for (int i = 0; i < 100 && lines_of(file_exists(output) ? read_file(output) : "").size() < 3; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(recorder, SIGINT);
    EXPECT_EQ(wait_process(recorder), 0);
    const std::string text = read_file(output);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n') << "whole lines only";
    EXPECT_GE(lines_of(text).size(), 4u);
}

// The recording holds the port throughout: a one-shot run on it waits its bounded time and is
// told the port is busy; the recording goes on unharmed.
TEST_F(RecorderTest, TheRecordingHoldsThePortAndAOneShotRunIsToldItIsBusy) {
    const std::string output = directory.file("out.csv");
    const int recorder = start_process(
        {program_path("kodrun_voka_record"), "--port", "sim:" + state, "--rate", "100", "--output", output}, {});
    for (int i = 0; i < 100 && lines_of(file_exists(output) ? read_file(output) : "").size() < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const ProcessResult one_shot = run_process({program_path("kodrun_voka1_sim"), "ea", "0"}, {"VOKA_SIM_STATE=" + state});
    ::kill(recorder, SIGTERM);
    EXPECT_EQ(wait_process(recorder), 0) << "SIGTERM stops it as SIGINT does";
    EXPECT_EQ(one_shot.exit_status, 2);
    EXPECT_THAT(one_shot.standard_error, HasSubstr(": busy: another run has held its lock for "));
    EXPECT_EQ(one_shot.standard_output, "");
}

TEST_F(RecorderTest, AFullDiskStopsTheRecordingAndSaysSo) {
    const ProcessResult result = record({"--rate", "max", "--count", "100000", "--output", "/dev/full"});
    EXPECT_EQ(result.exit_status, 4);
    EXPECT_THAT(result.standard_error, HasSubstr("the output could not be written, recording stopped: No space left"));
}

TEST_F(RecorderTest, ALostPortStopsTheRecordingKeepsWhatWasRecordedAndSaysSo) {
    write_file(state, "data=0x00\ninput0=700\ninput1=300\nlose_after=200\n");
    const ProcessResult result = record({"--rate", "max", "--count", "100"});
    EXPECT_EQ(result.exit_status, 3);
    EXPECT_EQ(lines_of(result.standard_output).size(), 5u) << "4 whole reads in 200 accesses after the start-up";
    EXPECT_THAT(result.standard_error, HasSubstr("the port was lost, recording stopped"));
    EXPECT_THAT(result.standard_error, HasSubstr("4 samples in"));
}

struct BadCommandLine {
    Words options;
    std::string message;
};

class RecorderCommandLineTest : public RecorderTest, public ::testing::WithParamInterface<BadCommandLine> {};

TEST_P(RecorderCommandLineTest, ABadOptionIsNamedWithWhy) {
    const ProcessResult result = record(GetParam().options);
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.standard_output, "");
    EXPECT_EQ(result.standard_error, "kodrun_voka_record: " + GetParam().message + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Options, RecorderCommandLineTest,
    ::testing::Values(
        BadCommandLine{{"--rate", "fast"}, "--rate: not a number of samples a second up to 1000000, nor max: 'fast'"},
        BadCommandLine{{"--rate", "0"}, "--rate: not a number of samples a second up to 1000000, nor max: '0'"},
        BadCommandLine{{"--count", "-3"}, "--count: not a whole number of samples above 0: '-3'"},
        BadCommandLine{{"--duration", "1,5"}, "--duration: not a number of seconds above 0: '1,5'"},
        BadCommandLine{{"--format", "xls"}, "--format: neither csv nor tsv: 'xls'"},
        BadCommandLine{{"--count"}, "--count: a value is needed"},
        BadCommandLine{{"--loud"}, "'--loud': not an option (see --help)"}));

TEST(RecorderPortTest, ABadPortNameIsACommandLineErrorAndARefusedPortGivesTheAdvice) {
    const ProcessResult bad = run_process({program_path("kodrun_voka_record"), "--port", "LPT1"}, {});
    EXPECT_EQ(bad.exit_status, 2);
    EXPECT_EQ(bad.standard_error, "kodrun_voka_record: --port: not a port name: 'LPT1'\n");

    // Never a way to a real port: no capability that could give CAP_SYS_RAWIO, as a plain user.
    Words argv{"/usr/bin/setpriv", "--inh-caps=-all", "--ambient-caps=-all"};
    if (geteuid() == 0) argv.insert(argv.end(), {"--bounding-set=-sys_rawio", "--reuid=65534", "--regid=65534", "--clear-groups"});
    argv.insert(argv.end(), {"--", program_path("kodrun_voka_record"), "--port", "0x378", "--count", "1"});
    const ProcessResult refused = run_process(argv, {});
    EXPECT_EQ(refused.exit_status, 1);
    EXPECT_THAT(refused.standard_error, StartsWith("kodrun_voka_record: no access to the parallel port at 0x378: "));
    EXPECT_EQ(refused.standard_output, "");
}

TEST(RecorderHelpTest, HelpAndVersionGoToStandardOutput) {
    const ProcessResult help = run_process({program_path("kodrun_voka_record"), "--help"}, {});
    EXPECT_EQ(help.exit_status, 0);
    EXPECT_THAT(help.standard_output, StartsWith("Usage: kodrun_voka_record [OPTION]..."));
    const ProcessResult version = run_process({program_path("kodrun_voka_record"), "--version"}, {});
    EXPECT_EQ(version.standard_output, "kodrun_voka_record 1.0.0\n");
}

}  // namespace
}  // namespace voka::testing
