// kodrun_voka_record run as a user would: against the simulated box, its output, its schedule
// (counts and order, never wall time), its signals and its failures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <ctime>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kodrun_voka_version.h"
#include "process_runner.h"
#include "recording_text.h"

namespace voka::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using Words = std::vector<std::string>;

// The summary's count of missed slots: "..., N missed slots; started ...".
unsigned long missed_in(const std::string& summary) {
    const std::size_t end = summary.find(" missed slots");
    const std::size_t start = summary.rfind(", ", end);
    return std::stoul(summary.substr(start + 2, end - start - 2));
}

// The summary's start time, "...; started 2026-12-12T14:05:09+0100", as seconds since the epoch.
std::time_t started_in(const std::string& summary) {
    const std::size_t at = summary.find("; started ");
    if (at == std::string::npos) return -1;
    std::tm parts{};
    if (strptime(summary.c_str() + at + 10, "%Y-%m-%dT%H:%M:%S%z", &parts) == nullptr) return -1;
    return timegm(&parts) - parts.tm_gmtoff;
}

// Another program on the simulated box's port: the state file's lock held, as a run holds it.
class PortHolder {
public:
    explicit PortHolder(const std::string& state)
        : fd_(::open((state + ".lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644)) {}
    ~PortHolder() { release(); }
    bool hold() { return fd_ >= 0 && ::flock(fd_, LOCK_EX) == 0; }
    void release() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// A read lease on a file: the next open of it for writing waits until the lease goes, and the
// holder sees it waiting. It stops the recorder in the open of its output for as long as a test
// needs, to take the port in the meantime.
class OpenHeldBack {
public:
    explicit OpenHeldBack(const std::string& path) : previous_(std::signal(SIGIO, SIG_IGN)) {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        held_ = fd_ >= 0 && ::fcntl(fd_, F_SETLEASE, F_RDLCK) == 0;
    }
    ~OpenHeldBack() {
        release();
        std::signal(SIGIO, previous_);
    }
    bool held() const { return held_; }
    // Whether an open for writing came within `seconds` (and waits).
    bool opener_waits(double seconds) {
        return within(seconds, [this] { return ::fcntl(fd_, F_GETLEASE) == F_UNLCK; });
    }
    void release() {
        if (fd_ < 0) return;
        ::fcntl(fd_, F_SETLEASE, F_UNLCK);
        ::close(fd_);
        fd_ = -1;
    }

private:
    void (*previous_)(int);  // the break of a lease is told by SIGIO
    int fd_ = -1;
    bool held_ = false;
};

class RecorderTest : public ::testing::Test {
protected:
    void SetUp() override { write_file(state, "data=0x00\ninput0=700\ninput1=300\n"); }

    ProcessResult record(Words options) {
        Words argv{program_path("kodrun_voka_record"), "--port", "sim:" + state};
        argv.insert(argv.end(), options.begin(), options.end());
        return run_process(argv, {"LC_ALL=fr_FR.UTF-8"});
    }

    // A recording left running by a failed test is ended with it.
    void TearDown() override {
        for (const int process : started) {
            if (::waitpid(process, nullptr, WNOHANG) == 0) {
                ::kill(process, SIGKILL);
                wait_process(process);
            }
        }
    }

    // Started in the background, its standard error into errors().
    int start_queued_behind(PortHolder& other, const std::string& output);

    int start_recording(Words options) {
        // The shell becomes the recorder (exec), so the process started is the one to signal.
        Words argv{"/bin/sh", "-c", "exec \"$@\" 2>" + errors_file, "sh", program_path("kodrun_voka_record"), "--port",
                   "sim:" + state};
        argv.insert(argv.end(), options.begin(), options.end());
        started.push_back(start_process(argv, {}));
        return started.back();
    }
    std::string errors() const { return read_file(errors_file); }

    std::size_t lines_in(const std::string& path) const {
        return lines_of(file_exists(path) ? read_file(path) : "").size();
    }

    TemporaryDirectory directory;
    std::string state = directory.file("box");
    std::string errors_file = directory.file("errors");
    std::vector<int> started;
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

struct DurationCase {
    std::string rate;
    std::string duration;
    std::size_t slots;  // before the end: the samples and the missed slots
};

void PrintTo(const DurationCase& c, std::ostream* out) { *out << c.rate << " Hz for " << c.duration << " s"; }

class RecorderDurationTest : public RecorderTest, public ::testing::WithParamInterface<DurationCase> {};

TEST_P(RecorderDurationTest, ADurationEndsAtTheFirstSlotAtOrAfterIt) {
    const ProcessResult result = record({"--duration", GetParam().duration, "--rate", GetParam().rate});
    EXPECT_EQ(result.exit_status, 0) << result.standard_error;
    const std::size_t samples = lines_of(result.standard_output).size() - 1;
    EXPECT_EQ(samples + missed_in(result.standard_error), GetParam().slots) << result.standard_error;
}

INSTANTIATE_TEST_SUITE_P(Slots, RecorderDurationTest,
                         ::testing::Values(DurationCase{"100", "0.05", 5},  // 0, 10, 20, 30 and 40 ms
                                           DurationCase{"1000", "0.05", 50}, DurationCase{"3", "1", 3}));

// Back to back the end is measured as the samples' times are: from the first sample's start.
TEST_F(RecorderTest, BackToBackNoSampleIsTakenAtOrAfterTheEnd) {
    for (int run = 0; run < 20; ++run) {
        const ProcessResult result = record({"--rate", "max", "--duration", "0.002"});
        ASSERT_EQ(result.exit_status, 0) << result.standard_error;
        const std::vector<std::string> lines = lines_of(result.standard_output);
        ASSERT_GE(lines.size(), 2u);
        for (std::size_t i = 1; i < lines.size(); ++i) {
            ASSERT_LT(std::stod(fields(lines[i])[0]), 0.002) << "run " << run << ": " << lines[i];
        }
    }
}

// Held up past the end (stopped, as a loaded machine might stall it), the recorder takes no
// sample in a slot at or after the end: the slots before the end are the samples and the misses,
// and the misses are put down to the late wake-up, not to the port.
TEST_F(RecorderTest, ASampleLateBeyondTheEndIsNotTaken) {
    const std::string output = directory.file("late.csv");
    const int recorder = start_recording({"--rate", "100", "--duration", "0.5", "--output", output});
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ::kill(recorder, SIGSTOP);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    ::kill(recorder, SIGCONT);
    EXPECT_EQ(wait_process(recorder), 0);
    const std::vector<std::string> lines = lines_of(read_file(output));
    ASSERT_FALSE(lines.empty());
    const std::size_t samples = lines.size() - 1;
    const unsigned long missed = missed_in(errors());
    EXPECT_EQ(samples + missed, 50u) << errors();
    for (std::size_t i = 1; i < lines.size(); ++i) {
        EXPECT_LT(std::stod(fields(lines[i])[0]), 0.5) << lines[i];
    }
    EXPECT_THAT(errors(), HasSubstr("\nkodrun_voka_record: the system woke the recorder late: " +
                                    std::to_string(missed) + " slots missed, a sample takes "));
    EXPECT_THAT(errors(), HasSubstr(" us of the period's 10000.0 us\n"));
}

// At one sample in 1000 s, a stop is seen within the schedule's wait, not when the next is due.
// Each sample is written out at once, as the next cannot come within the second.
TEST_F(RecorderTest, AStopTakesEffectAtOnceHoweverSlowTheRate) {
    const std::string output = directory.file("slow.csv");
    const int recorder = start_recording({"--rate", "0.001", "--count", "3", "--output", output});
    ASSERT_TRUE(within(10, [&] { return lines_in(output) >= 2; })) << "the first sample written out";
    const auto stopped = std::chrono::steady_clock::now();
    ::kill(recorder, SIGINT);
    EXPECT_EQ(wait_at_most(recorder, 30), 0) << errors();
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped).count(), 3);
    const std::vector<std::string> lines = lines_of(read_file(output));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "time_s,input0,input1");
    EXPECT_EQ(lines[1], "0.000000,700,300");
    EXPECT_THAT(errors(), HasSubstr("kodrun_voka_record: 1 samples in "));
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

// A disk's failure aside, an output that cannot be made durable is no failure: everything is
// written and the run ends well.
enum class SpecialOutput { null_device, named_pipe, standard_output_pipe, terminal };

void PrintTo(SpecialOutput kind, std::ostream* out) {
    constexpr const char* names[] = {"/dev/null", "a named pipe", "/dev/stdout into a pipe", "a terminal"};
    *out << names[static_cast<int>(kind)];
}

class RecorderSpecialOutputTest : public RecorderTest, public ::testing::WithParamInterface<SpecialOutput> {};

TEST_P(RecorderSpecialOutputTest, EverySampleIsWrittenAndTheRunEndsWell) {
    std::string path;
    int reader = -1;  // where the test reads what was written, if it can
    switch (GetParam()) {
        case SpecialOutput::null_device: path = "/dev/null"; break;
        case SpecialOutput::named_pipe:
            path = directory.file("pipe");
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
            reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            break;
        case SpecialOutput::standard_output_pipe: path = "/dev/stdout"; break;
        case SpecialOutput::terminal:
            reader = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
            ASSERT_GE(reader, 0);
            ASSERT_EQ(::grantpt(reader), 0);
            ASSERT_EQ(::unlockpt(reader), 0);
            path = ::ptsname(reader);
            break;
    }
    const ProcessResult result = record({"--rate", "max", "--count", "5", "--output", path});
    EXPECT_EQ(result.exit_status, 0) << result.standard_error;
    EXPECT_THAT(result.standard_error, StartsWith("kodrun_voka_record: 5 samples in "));
    std::string written = result.standard_output;
    if (reader >= 0) {
        char buffer[4096];
        const ssize_t got = ::read(reader, buffer, sizeof buffer);
        written.assign(buffer, got > 0 ? static_cast<std::size_t>(got) : 0);
        ::close(reader);
    }
    if (GetParam() != SpecialOutput::null_device) {
        EXPECT_EQ(lines_of(written).size(), 6u) << written;
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, RecorderSpecialOutputTest,
                         ::testing::Values(SpecialOutput::null_device, SpecialOutput::named_pipe,
                                           SpecialOutput::standard_output_pipe, SpecialOutput::terminal));

const std::string earlier_recording = "time_s,input0,input1\n0.000000,1,2\n";
constexpr int no_lease = -2;

// A recording of three samples into `output` (an earlier recording there), held back in the open
// of its output (a lease) until `other` has taken the port: a recorder queued behind another
// program. Answers its process, no_lease where leases cannot be had, or -1 when it went wrong.
int RecorderTest::start_queued_behind(PortHolder& other, const std::string& output) {
    write_file(output, earlier_recording);
    OpenHeldBack held_back(output);
    if (!held_back.held()) return no_lease;
    const int recorder = start_recording({"--rate", "max", "--count", "3", "--output", output});
    if (!held_back.opener_waits(10) || !other.hold()) return -1;
    return recorder;
}

// The port taken by another program between the box's open and the recording's hold of it (two
// recorders queued on one port): the recorder is held back in the open of its output (a lease)
// while the test takes the port.
TEST_F(RecorderTest, AnEarlierRecordingIsLeftAsItWasWhenThePortIsTakenBeforeTheRecordingBegins) {
    const std::string output = directory.file("run.csv");
    PortHolder other(state);
    const int recorder = start_queued_behind(other, output);
    if (recorder == no_lease) GTEST_SKIP() << "no file leases here";
    ASSERT_GT(recorder, 0);
    EXPECT_EQ(wait_at_most(recorder, 30), 1) << errors();
    EXPECT_THAT(errors(), HasSubstr(": busy: another run has held its lock for 5 seconds"));
    EXPECT_EQ(read_file(output), earlier_recording);
}

// The same, the other program letting the port go after a while: the recording then begins, and
// the summary's start is the first sample's, not the start of the wait.
TEST_F(RecorderTest, TheStartTimeIsTheFirstSamplesNotThatOfTheWaitForThePort) {
    const std::string output = directory.file("run.csv");
    PortHolder other(state);
    const int recorder = start_queued_behind(other, output);
    if (recorder == no_lease) GTEST_SKIP() << "no file leases here";
    ASSERT_GT(recorder, 0);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const std::time_t let_go = std::time(nullptr);
    other.release();
    EXPECT_EQ(wait_at_most(recorder, 30), 0) << errors();
    EXPECT_GE(started_in(errors()), let_go) << errors();
    EXPECT_EQ(lines_of(read_file(output)).size(), 4u);
}

struct NoFirstSampleCase {
    std::string name;
    std::string state;  // the simulated box's
    bool port_taken;    // by another program throughout
    bool file_exists;   // before the run
    int exit_status;
};

void PrintTo(const NoFirstSampleCase& c, std::ostream* out) { *out << c.name; }

class RecorderNoFirstSampleTest : public RecorderTest, public ::testing::WithParamInterface<NoFirstSampleCase> {};

TEST_P(RecorderNoFirstSampleTest, TheOutputIsLeftAsItWas) {
    const NoFirstSampleCase& c = GetParam();
    write_file(state, c.state);
    const std::string output = directory.file("run.csv");
    if (c.file_exists) write_file(output, earlier_recording);
    PortHolder other(state);
    if (c.port_taken) {
        ASSERT_TRUE(other.hold());
    }
    const ProcessResult result = record({"--rate", "max", "--count", "3", "--output", output});
    EXPECT_EQ(result.exit_status, c.exit_status) << result.standard_error;
    if (c.file_exists) {
        EXPECT_EQ(read_file(output), earlier_recording);
    } else {
        EXPECT_FALSE(file_exists(output)) << "a file this run created goes again";
    }
}

const std::string lost_at_once = "data=0x00\ninput0=700\ninput1=300\nlose_after=10\n";

INSTANTIATE_TEST_SUITE_P(
    Failures, RecorderNoFirstSampleTest,
    ::testing::Values(NoFirstSampleCase{"lost, earlier recording", lost_at_once, false, true, 3},
                      NoFirstSampleCase{"lost, no file", lost_at_once, false, false, 3},
                      NoFirstSampleCase{"busy, no file", "data=0x00\ninput0=700\ninput1=300\n", true, false, 1}));

// The simulated box's state is written back when the recording lets the port go; a failure
// there is told with the library's advice, and the run fails.
TEST_F(RecorderTest, AStateThatCannotBeWrittenBackFailsTheRunWithTheAdvice) {
    const std::string output = directory.file("run.csv");
    const int recorder = start_recording({"--rate", "100", "--output", output});
    ASSERT_TRUE(within(10, [&] { return lines_in(output) >= 2; }));
    // A folder where the state file was: it cannot be replaced.
    ASSERT_EQ(::rename(state.c_str(), (state + ".moved").c_str()), 0);
    ASSERT_EQ(::mkdir(state.c_str(), 0700), 0);
    ::kill(recorder, SIGINT);
    EXPECT_EQ(wait_at_most(recorder, 30), 3) << errors();
    EXPECT_THAT(errors(), HasSubstr("kodrun_voka_record: the port could not be given back at the end: " + state));
    EXPECT_GE(lines_of(read_file(output)).size(), 2u) << "what was recorded is kept";
}

struct BadCommandLine {
    Words options;
    std::string message;
};

void PrintTo(const BadCommandLine& c, std::ostream* out) {
    for (const std::string& word : c.options) *out << word << ' ';
}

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
        BadCommandLine{{"--rate", "2000000"}, "--rate: not a number of samples a second up to 1000000: '2000000'"},
        BadCommandLine{{"--rate", "0.00000000001", "--count", "2"},
                       "--rate: too low, one sample in more than 290 years: '0.00000000001'"},
        BadCommandLine{{"--count", "-3"}, "--count: not a whole number of samples above 0: '-3'"},
        BadCommandLine{{"--duration", "1,5"}, "--duration: not a number of seconds above 0: '1,5'"},
        BadCommandLine{{"--format", "xls"}, "--format: neither csv nor tsv: 'xls'"},
        BadCommandLine{{"--count"}, "--count: a value is needed"},
        BadCommandLine{{"--loud"}, "'--loud': not an option (see --help)"},
        BadCommandLine{{"--trigger", "input2>5"}, "--trigger: no such input: the inputs are input0 and input1: 'input2>5'"},
        BadCommandLine{{"--trigger", "input0>1024"},
                       "--trigger: the level is a count from 0 to 1023, or volts from 0 to 5 with a V (2.5V): 'input0>1024'"},
        BadCommandLine{{"--trigger", "input0>6V"},
                       "--trigger: the level is a count from 0 to 1023, or volts from 0 to 5 with a V (2.5V): 'input0>6V'"},
        BadCommandLine{{"--trigger", "input0=5"},
                       "--trigger: not a condition such as input0>512 (rises through 512) or input1<2.5V (falls "
                       "through 2.5 V): 'input0=5'"},
        BadCommandLine{{"--trigger", "input0>"},
                       "--trigger: the level is a count from 0 to 1023, or volts from 0 to 5 with a V (2.5V): 'input0>'"},
        BadCommandLine{{"--trigger", "input0>10", "--hysteresis", "20"},
                       "--trigger: the hysteresis reaches beyond 0 to 1023 from the level: the trigger could never "
                       "arm: 'input0>10'"},
        BadCommandLine{{"--hysteresis", "4"}, "--hysteresis, --pretrigger and --trigger-timeout need --trigger"},
        BadCommandLine{{"--trigger", "input0>5", "--hysteresis", "-1"},
                       "--hysteresis: not a whole number of counts from 0 to 1023: '-1'"},
        BadCommandLine{{"--trigger", "input0>5", "--rate", "max", "--pretrigger", "0.1"},
                       "--pretrigger: needs a steady --rate (back to back, how many samples a second is not known)"}));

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
    EXPECT_EQ(version.standard_output, "kodrun_voka_record " VOKA_VERSION_STRING "\n") << "the header's version";
}

}  // namespace
}  // namespace voka::testing
