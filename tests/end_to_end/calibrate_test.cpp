// kodrun_voka_calibrate without a terminal, as the tests drive it: each point taken once the
// simulated input has settled, the next once it has moved and settled again (the box's input
// steps, or is rewritten under the port's lock, in between), and what it refuses before the port.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "process_runner.h"
#include "recording_text.h"

namespace voka::testing {
namespace {

using ::testing::HasSubstr;
using Words = std::vector<std::string>;

// The calibrator's exit statuses these tests check: 2 when the command line is refused before the
// port is taken, 5 when a point never settles.
constexpr int bad_command_line = 2;
constexpr int not_settled = 5;

// The monotonic clock's reading `seconds` from now, as text with six decimals, for the moment in a
// simulated input's step line; with the clock at 100.25 s and 2.5, it gives "102.750000".
std::string monotonic_in(double seconds) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    char text[40];
    std::snprintf(text, sizeof text, "%.6f", static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9 + seconds);
    return text;
}

// Each test gets its own folder holding the box's state file and the calibration file; both
// programs run on that state under a French locale, yet the outputs checked keep "." as the point.
class CalibrateTest : public ::testing::Test {
protected:
    ProcessResult calibrate(Words options) {
        Words argv{program_path("kodrun_voka_calibrate"), "--port", "sim:" + state};
        argv.insert(argv.end(), options.begin(), options.end());
        return run_process(argv, {"LC_ALL=fr_FR.UTF-8"});
    }
    ProcessResult record(Words options) {
        Words argv{program_path("kodrun_voka_record"), "--port", "sim:" + state};
        argv.insert(argv.end(), options.begin(), options.end());
        return run_process(argv, {"LC_ALL=fr_FR.UTF-8"});
    }
    // The box's state rewritten as another program would, under the port's lock.
    void rewrite_state(const std::string& contents) {
        // O_CREAT makes the lock file if no run has made it yet; LOCK_EX waits for any holder of
        // the port, so the rewrite falls between the calibrator's turns.
        const int lock = ::open((state + ".lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_EQ(::flock(lock, LOCK_EX), 0);
        write_file(state, contents);
        ::close(lock);
    }

    // Members start in declaration order: directory must come first, since state and output are
    // built from it.
    TemporaryDirectory directory;
    std::string state = directory.file("box");
    std::string output = directory.file("probe.cal");
};

// Two points make a line; a third reading of it, at neither point, reads back in the recorder
// within half a count's worth (0.05 kPa). The other input's lines, and the comment, stay.
TEST_F(CalibrateTest, TwoPointsMakeALineThatTheRecorderReadsBack) {
    // An existing file: its comment and input1's lines must survive, while input0's old unit and
    // gain give way to the new lines.
    write_file(output, "# the probe on the bench\ninput1.unit=%\ninput1.gain=0.1\ninput0.unit=old\ninput0.gain=3\n");
    // input0 steps from 300 to 700 counts 2.5 s after now, so the first point reads 300 and the
    // second, taken once it has moved and settled, reads 700; the line through (300, 10) and (700,
    // 50) has slope 40 / 400 = 0.1 and offset 10 - 0.1 × 300 = -20.
    write_file(state, "data=0x00\ninput0=step 300 700 " + monotonic_in(2.5) + "\ninput1=10\n");
    const ProcessResult made = calibrate({"--unit", "kPa", "--point", "10", "--point", "50", "--output", output});
    ASSERT_EQ(made.exit_status, 0) << made.standard_error;
    EXPECT_EQ(read_file(output), "# the probe on the bench\ninput1.unit=%\ninput1.gain=0.1\n"
                                 "input0.unit=kPa\ninput0.point=300 10\ninput0.point=700 50\n");
    EXPECT_THAT(made.standard_output, HasSubstr("input0 in kPa: a line through 2 points\n"
                                                "line closest to the points: kPa = 0.1 x counts - 20\n"));
    EXPECT_THAT(made.standard_output, HasSubstr("resolution: 0.1 kPa a count\n"));
    EXPECT_THAT(made.standard_output, HasSubstr("written to " + output + ", the other input's lines kept\n"));

    // 517 counts should read 0.1 × 517 - 20 = 31.7 kPa, and input1's 10 counts with gain 0.1 give
    // 1.0 %.
    write_file(state, "data=0x00\ninput0=517\ninput1=10\n");
    const ProcessResult recorded = record({"--calibration", output, "--count", "2"});
    ASSERT_EQ(recorded.exit_status, 0) << recorded.standard_error;
    const std::vector<std::string> lines = lines_of(recorded.standard_output);
    // The header and one line for each of the two samples.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "time_s,input0_kPa,input1_%");
    EXPECT_NEAR(std::stod(fields(lines[1]).at(1)), 0.1 * 517 - 20, 0.05);
    EXPECT_NEAR(std::stod(fields(lines[1]).at(2)), 1.0, 0.05);
}

// Three points of a falling sensor, from a file of values, make a table; the third is taken only
// once the input has left the second and settled again.
TEST_F(CalibrateTest, ThreePointsOfAFallingSensorMakeATable) {
    // input1 steps 300 to 700 at 2.5 s; at 3 s the thread rewrites it to step 700 to 900 two
    // seconds later, so the third point comes only after that second move.
    write_file(state, "data=0x00\ninput0=10\ninput1=step 300 700 " + monotonic_in(2.5) + "\n");
    std::thread changer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(3000));
        rewrite_state("data=0x00\ninput0=10\ninput1=step 700 900 " + monotonic_in(2.0) + "\n");
    });
    const std::string points = directory.file("points");
    // The comment and the blank line carry no value, leaving 60, 15 and -5; the slopes are 45 /
    // 400 = 0.1125 and 20 / 200 = 0.1 °C a count, hence the resolution range.
    write_file(points, "# the bath, warm to cold\n60\n\n15\n-5\n");
    const ProcessResult made = calibrate({"--input", "1", "--unit", "°C", "--points", points, "--output", output});
    // Joined before any ASSERT can return, because a std::thread still joinable when destroyed
    // ends the whole test program.
    changer.join();
    ASSERT_EQ(made.exit_status, 0) << made.standard_error;
    EXPECT_EQ(read_file(output), "input1.unit=°C\ninput1.point=300 60\ninput1.point=700 15\ninput1.point=900 -5\n");
    EXPECT_THAT(made.standard_output, HasSubstr("input1 in °C: a table of 3 points\n"));
    EXPECT_THAT(made.standard_output, HasSubstr("resolution: 0.1 to 0.1125 °C a count\n"));
}

TEST_F(CalibrateTest, AnInputThatNeverSettlesEndsTheRunWithNothingWritten) {
    // With --timeout 1.5 the first point never settles, so the run must end with status 5 and
    // leave no calibration file behind.
    write_file(state, "data=0x00\ninput0=noise 500 20\ninput1=10\n");
    const ProcessResult made =
        calibrate({"--unit", "kPa", "--point", "10", "--point", "50", "--timeout", "1.5", "--output", output});
    EXPECT_EQ(made.exit_status, not_settled);
    EXPECT_THAT(made.standard_error, HasSubstr("the point 10 did not settle within 1.5 s (--timeout): the input never "
                                               "stayed within one count for a second"));
    EXPECT_FALSE(file_exists(output));
}

// A refused command line: name becomes the test's suffix, and "OUTPUT" in options or problem
// stands for the fixture's output path.
struct RefusalCase {
    const char* name;
    Words options;
    const char* problem;
};

class CalibrateRefusal : public CalibrateTest, public ::testing::WithParamInterface<RefusalCase> {};

// Each told before the port is taken: another program holds it all along.
TEST_P(CalibrateRefusal, IsToldBeforeThePortIsTaken) {
    write_file(state, "data=0x00\ninput0=10\ninput1=10\n");
    write_file(output, "input0.unit=K\ninput0.point=10 1\ninput0.point=20\n");
    // The lock is held for the whole run and --wait 30 is added, so a refusal given only after
    // waiting for the port would arrive late rather than at once.
    const int lock = ::open((state + ".lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    Words options = GetParam().options;
    for (std::string& word : options) {
        if (word == "OUTPUT") word = output;
    }
    options.insert(options.end(), {"--wait", "30"});
    const ProcessResult result = calibrate(options);
    ::close(lock);
    EXPECT_EQ(result.exit_status, bad_command_line);
    std::string expected = GetParam().problem;
    // Six is the length of "OUTPUT".
    if (const std::size_t at = expected.find("OUTPUT"); at != std::string::npos) expected.replace(at, 6, output);
    EXPECT_EQ(result.standard_error, "kodrun_voka_calibrate: " + expected + "\n");
    EXPECT_EQ(result.standard_output, "");
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, CalibrateRefusal,
    ::testing::Values(
        RefusalCase{"NoPointsNoTerminal", {"--unit", "K"},
                    "no terminal to ask for the values: give each with --point VALUE, or --points FILE"},
        RefusalCase{"OnePoint", {"--unit", "K", "--point", "3"},
                    "--point: one point makes no calibration: give two for a line, more for a table"},
        RefusalCase{"NoUnit", {"--point", "3", "--point", "4"}, "--unit: the values' unit is needed (degC, kPa, %...)"},
        RefusalCase{"UnitWithAComma", {"--unit", "a,b", "--point", "3", "--point", "4"},
                    "--unit: the unit holds a control character, a comma, a quote or a #: 'a,b'"},
        RefusalCase{"MalformedFileToWriteInto", {"--unit", "K", "--point", "3", "--point", "4", "--output", "OUTPUT"},
                    "--output: calibration file OUTPUT line 3: input0: a point is COUNTS VALUE, two numbers with \".\" "
                    "as the point (512 40.5)"},
        RefusalCase{"NotANumber", {"--unit", "K", "--point", "3,5"}, "--point: not a number, \".\" as the point: '3,5'"},
        RefusalCase{"PointsFileMissing", {"--unit", "K", "--points", "/nonexistent/points"},
                    "--points: cannot read '/nonexistent/points'"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace voka::testing
