// kodrun_voka_record started on a trigger, as a user would run it: on the moving simulated box,
// the bytes it writes, its status and its lines on standard error.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include "process_runner.h"
#include "recording_text.h"

namespace voka::testing {
namespace {

using ::testing::HasSubstr;
using Words = std::vector<std::string>;

constexpr int no_trigger_status = 5;

// A moment `seconds` from now on the monotonic clock, as the simulated box's step takes it.
std::string monotonic_in(double seconds) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    char text[40];
    std::snprintf(text, sizeof text, "%.6f", static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9 + seconds);
    return text;
}

class RecorderTriggerTest : public ::testing::Test {
protected:
    void TearDown() override {
        if (started > 0 && wait_at_most(started, 0) == -1) started = -1;
    }

    ProcessResult record(const std::string& inputs, Words options) {
        write_file(state, "data=0x00\n" + inputs);
        Words argv{program_path("kodrun_voka_record"), "--port", "sim:" + state};
        argv.insert(argv.end(), options.begin(), options.end());
        return run_process(argv, {"LC_ALL=fr_FR.UTF-8"});
    }

    // The samples' lines, and where time 0 is among them.
    struct Samples {
        std::vector<double> times;
        std::vector<int> input0;
        std::size_t zero = 0;
    };
    static Samples samples_of(const std::string& output) {
        Samples samples;
        const std::vector<std::string> lines = lines_of(output);
        for (std::size_t i = 1; i < lines.size(); ++i) {
            const std::vector<std::string> parts = fields(lines[i]);
            samples.times.push_back(std::stod(parts.at(0)));
            samples.input0.push_back(std::stoi(parts.at(1)));
            if (samples.times.back() < 0) samples.zero = samples.times.size();
        }
        return samples;
    }

    TemporaryDirectory directory;
    std::string state = directory.file("box");
    std::string errors_file = directory.file("errors");
    int started = -1;
};

TEST_F(RecorderTriggerTest, ARisingSineStartsAtTimeZeroWithThePreTriggerTimeBeforeIt) {
    const ProcessResult result = record("input0=sine 0.2\ninput1=300\n", {"--rate", "1000", "--trigger", "input0>512",
                                                                          "--pretrigger", "0.05", "--duration", "0.1"});
    ASSERT_EQ(result.exit_status, 0) << result.standard_error;
    EXPECT_EQ(lines_of(result.standard_output).at(0), "time_s,input0,input1");
    const Samples samples = samples_of(result.standard_output);
    ASSERT_GE(samples.zero, 49u) << "the rate times the pre-trigger time, give or take one";
    ASSERT_LE(samples.zero, 51u);
    ASSERT_LT(samples.zero + 1, samples.times.size());
    EXPECT_EQ(samples.times[samples.zero], 0.0);
    EXPECT_GT(samples.input0[samples.zero], 512);
    EXPECT_LE(samples.input0[samples.zero - 1], 512);
    EXPECT_LT(samples.input0[samples.zero - 1], samples.input0[samples.zero + 1]) << "on the rising side";
    EXPECT_LE(samples.times.front(), -0.049);
    EXPECT_LT(samples.times.back(), 0.1) << "the duration counts from the trigger";
    EXPECT_THAT(result.standard_output, HasSubstr("\n-0.0")) << "negative times with their sign";
    EXPECT_THAT(result.standard_error, HasSubstr(" missed slots; triggered 20"));
}

TEST_F(RecorderTriggerTest, TheCountCountsFromTheTriggerWithThePreTriggerSamplesOnTop) {
    const ProcessResult result = record("input0=sine 0.1\ninput1=300\n", {"--rate", "500", "--trigger", "input0>2.5V",
                                                                          "--pretrigger", "0.02", "--count", "4"});
    ASSERT_EQ(result.exit_status, 0) << result.standard_error;
    const Samples samples = samples_of(result.standard_output);
    EXPECT_EQ(samples.zero, 10u);
    EXPECT_EQ(samples.times.size(), 14u);
}

TEST_F(RecorderTriggerTest, NoTriggerByTheTimeoutIsAnEmptyRecordingWithAStatusOfItsOwn) {
    const ProcessResult result =
        record("input0=100\ninput1=300\n", {"--rate", "1000", "--trigger", "input0>512", "--trigger-timeout", "0.3"});
    EXPECT_EQ(result.exit_status, no_trigger_status);
    EXPECT_EQ(result.standard_output, "time_s,input0,input1\n");
    EXPECT_THAT(result.standard_error, HasSubstr("no trigger came within 0.300 s (--trigger-timeout)"));
}

// A fixed count at the level, then a step up: with a hysteresis the input never was far enough
// below the level, so the step is no trigger.
TEST_F(RecorderTriggerTest, AHysteresisIgnoresASignalThatOnlyWandersAtTheLevel) {
    const Words options{"--rate", "1000", "--trigger", "input0>512", "--count", "1", "--trigger-timeout", "1"};
    const ProcessResult plain = record("input0=step 512 600 " + monotonic_in(0.2) + "\ninput1=0\n", options);
    EXPECT_EQ(plain.exit_status, 0) << plain.standard_error;
    EXPECT_EQ(plain.standard_output, "time_s,input0,input1\n0.000000,600,0\n");
    Words with_hysteresis = options;
    with_hysteresis.insert(with_hysteresis.end(), {"--hysteresis", "4"});
    const ProcessResult damped = record("input0=step 512 600 " + monotonic_in(0.2) + "\ninput1=0\n", with_hysteresis);
    EXPECT_EQ(damped.exit_status, no_trigger_status) << damped.standard_error;
    EXPECT_EQ(damped.standard_output, "time_s,input0,input1\n");
}

// A moment `seconds` from now on the wall clock, as a user writes a step by hand: "@" and the
// seconds since the epoch.
std::string wall_clock_in(double seconds) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    char text[40];
    std::snprintf(text, sizeof text, "@%.6f", static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9 + seconds);
    return text;
}

// A file is replaced only when the trigger comes: with the kept samples before it. The step is
// written on the wall clock, as a user would write it.
TEST_F(RecorderTriggerTest, AFileIsReplacedWhenTheTriggerComesWithTheKeptSamples) {
    const std::string output = directory.file("keep.csv");
    write_file(output, "earlier\n");
    const ProcessResult result = record("input0=step 100 900 " + wall_clock_in(0.3) + "\ninput1=300\n",
                                        {"--rate", "100", "--trigger", "input0 > 512", "--pretrigger", "0.05",
                                         "--count", "2", "--trigger-timeout", "5", "--output", output});
    ASSERT_EQ(result.exit_status, 0) << result.standard_error;
    EXPECT_EQ(result.standard_output, "");
    const std::string text = read_file(output);
    EXPECT_EQ(lines_of(text).at(0), "time_s,input0,input1");
    const Samples samples = samples_of(text);
    EXPECT_EQ(samples.zero, 5u);
    ASSERT_EQ(samples.times.size(), 7u) << text;
    EXPECT_EQ(samples.input0.front(), 100);
    EXPECT_EQ(samples.input0[samples.zero], 900);
}

struct NoTriggerCase {
    std::string name;
    bool file_existed;
    int signal;  // 0: --trigger-timeout ends the wait
    int exit_status;
};

void PrintTo(const NoTriggerCase& c, std::ostream* out) { *out << c.name; }

class RecorderNoTriggerTest : public RecorderTriggerTest, public ::testing::WithParamInterface<NoTriggerCase> {};

// A wait that ends with no trigger leaves FILE as it was, and removes a file the run created;
// the wait is seen to have begun by the port held (the state file's lock taken).
TEST_P(RecorderNoTriggerTest, LeavesTheFileAsItWas) {
    const NoTriggerCase& c = GetParam();
    write_file(state, "data=0x00\ninput0=100\ninput1=300\n");
    const std::string output = directory.file("keep.csv");
    if (c.file_existed) write_file(output, "earlier\n");
    Words argv{"/bin/sh", "-c", "exec \"$@\" 2>" + errors_file, "sh", program_path("kodrun_voka_record"), "--port",
               "sim:" + state, "--rate", "100", "--trigger", "input0>512", "--output", output};
    if (c.signal == 0) argv.insert(argv.end(), {"--trigger-timeout", "0.5"});
    started = start_process(argv, {});
    if (c.signal != 0) {
        const auto held = [&] {
            const int lock = ::open((state + ".lock").c_str(), O_RDONLY | O_CLOEXEC);
            const bool taken = lock >= 0 && ::flock(lock, LOCK_EX | LOCK_NB) != 0;
            if (lock >= 0) ::close(lock);
            return taken;
        };
        // Held, and still held a moment later: the recording's hold, not the open's short turn.
        ASSERT_TRUE(within(10, [&] {
            if (!held()) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            return held();
        }));
        ::kill(started, c.signal);
    }
    EXPECT_EQ(wait_at_most(started, 10), c.exit_status) << read_file(errors_file);
    started = -1;
    if (c.file_existed) {
        EXPECT_EQ(read_file(output), "earlier\n");
    } else {
        EXPECT_FALSE(file_exists(output));
    }
    EXPECT_THAT(read_file(errors_file), HasSubstr("0 samples in 0.000000 s (0.0 a second), 0 missed slots; no trigger came"));
}

INSTANTIATE_TEST_SUITE_P(Ends, RecorderNoTriggerTest,
                         ::testing::Values(NoTriggerCase{"SIGINT, earlier recording", true, SIGINT, 0},
                                           NoTriggerCase{"SIGTERM, no file", false, SIGTERM, 0},
                                           NoTriggerCase{"timeout, earlier recording", true, 0, no_trigger_status},
                                           NoTriggerCase{"timeout, no file", false, 0, no_trigger_status}));

// Without a timeout the wait ends on a stop signal: a run that went well, with nothing recorded,
// and a terminal shows what the inputs do meanwhile. Standard output has the header as the wait
// begins.
TEST_F(RecorderTriggerTest, AnInterruptWhileWaitingEndsWellWithTheHeaderAloneAndTheInputsWereShown) {
    write_file(state, "data=0x00\ninput0=100\ninput1=300\n");
    const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(::grantpt(terminal), 0);
    ASSERT_EQ(::unlockpt(terminal), 0);
    const std::string output = directory.file("out.csv");
    started = start_process({"/bin/sh", "-c", std::string("exec \"$@\" >") + output + " 2>" + ::ptsname(terminal),
                             "sh", program_path("kodrun_voka_record"), "--port", "sim:" + state, "--rate", "100",
                             "--trigger", "input0>512"},
                            {});
    ASSERT_TRUE(within(10, [&] { return file_exists(output) && !read_file(output).empty(); }));
    std::string shown;
    ASSERT_TRUE(within(10, [&] {
        char buffer[4096];
        const ssize_t got = ::read(terminal, buffer, sizeof buffer);
        if (got > 0) shown.append(buffer, static_cast<std::size_t>(got));
        return shown.find("input1 300") != std::string::npos;
    }));
    ::kill(started, SIGINT);
    EXPECT_EQ(wait_at_most(started, 10), 0);
    started = -1;
    EXPECT_EQ(read_file(output), "time_s,input0,input1\n");
    EXPECT_THAT(shown, HasSubstr("waiting for input0>512: input0 100, input1 300"));
    char buffer[4096];
    const ssize_t got = ::read(terminal, buffer, sizeof buffer);
    if (got > 0) shown.append(buffer, static_cast<std::size_t>(got));
    EXPECT_THAT(shown, HasSubstr("0 samples in 0.000000 s (0.0 a second), 0 missed slots; no trigger came"));
    ::close(terminal);
}

}  // namespace
}  // namespace voka::testing
