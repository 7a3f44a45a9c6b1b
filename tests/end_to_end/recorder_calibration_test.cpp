// kodrun_voka_record with a calibration, as a user runs it on the simulated box: the columns in
// the inputs' units, a trigger given in a unit, a calibration refused before the port is taken.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>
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

constexpr int bad_command_line = 2;

// A moment `seconds` from now on the monotonic clock, as the simulated box's step takes it.
std::string monotonic_in(double seconds) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    char text[40];
    std::snprintf(text, sizeof text, "%.6f", static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9 + seconds);
    return text;
}

// A thermistor divider: the counts fall as it warms (the same table as tests/calibration's).
constexpr const char* thermistor = "input0.unit=°C\ninput0.point=900 -10\ninput0.point=700 10\n"
                                   "input0.point=400 40\ninput0.point=150 85\ninput0.range=-10 85\n";

class RecorderCalibrationTest : public ::testing::Test {
protected:
    ProcessResult record(const std::string& inputs, const std::string& calibration_text, Words options) {
        write_file(state, "data=0x00\n" + inputs);
        write_file(calibration, calibration_text);
        Words argv{program_path("kodrun_voka_record"), "--port", "sim:" + state, "--calibration", calibration};
        argv.insert(argv.end(), options.begin(), options.end());
        return run_process(argv, {"LC_ALL=fr_FR.UTF-8"});
    }

    TemporaryDirectory directory;
    std::string state = directory.file("box");
    std::string calibration = directory.file("probe.cal");
};

// Two known points fit the line; a third reading on the same line, not one of them, comes out
// at its value within half a count's worth.
TEST_F(RecorderCalibrationTest, AFixedInputReadsAThirdPointOfItsLineWithinHalfACount) {
    const double slope = (61.1 - 13.7) / (800 - 200);
    const ProcessResult result = record("input0=517\ninput1=300\n",
                                        "input0.unit=kPa\ninput0.point=200 13.7\ninput0.point=800 61.1\n",
                                        {"--rate", "200", "--count", "5", "--counts"});
    ASSERT_EQ(result.exit_status, 0) << result.standard_error;
    const std::vector<std::string> lines = lines_of(result.standard_output);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "time_s,input0_kPa,input0,input1") << "the unit in the name, the counts beside";
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string> parts = fields(lines[i]);
        ASSERT_EQ(parts.size(), 4u) << lines[i];
        EXPECT_NEAR(std::stod(parts[1]), 13.7 + (517 - 200) * slope, slope / 2) << lines[i];
        EXPECT_EQ(parts[2], "517");
        EXPECT_EQ(parts[3], "300") << "an input without a calibration stays in counts";
    }
}

TEST_F(RecorderCalibrationTest, AnInputWithoutCalibrationKeepsItsVoltsAndTabsSeparate) {
    const ProcessResult result =
        record("input0=400\ninput1=512\n", thermistor, {"--count", "1", "--volts", "--format", "tsv"});
    ASSERT_EQ(result.exit_status, 0) << result.standard_error;
    EXPECT_EQ(lines_of(result.standard_output).at(0), "time_s\tinput0_°C\tinput1_V");
    EXPECT_EQ(fields(lines_of(result.standard_output).at(1), '\t').at(1), "40.00");
    EXPECT_EQ(fields(lines_of(result.standard_output).at(1), '\t').at(2), "2.5");
}

// "above 40 °C" is the temperature's rise, which is the counts' fall through 400: the trigger's
// sample reads 58 °C (300 counts), the one before it 0 °C (800 counts).
TEST_F(RecorderCalibrationTest, AFallingSensorTriggersWhenItsQuantityRisesThroughTheLevel) {
    const ProcessResult result =
        record("input0=step 800 300 " + monotonic_in(0.3) + "\ninput1=300\n", thermistor,
               {"--rate", "200", "--trigger", "input0:above:40°C", "--pretrigger", "0.05", "--count", "3", "--counts"});
    ASSERT_EQ(result.exit_status, 0) << result.standard_error;
    const std::vector<std::string> lines = lines_of(result.standard_output);
    ASSERT_GE(lines.size(), 5u);
    std::size_t zero = 0;
    for (std::size_t i = 1; i < lines.size() && zero == 0; ++i) {
        if (fields(lines[i]).at(0) == "0.000000") zero = i;
    }
    ASSERT_GT(zero, 1u) << result.standard_output;
    EXPECT_EQ(fields(lines[zero]).at(1), "58.00");
    EXPECT_EQ(fields(lines[zero]).at(2), "300");
    EXPECT_EQ(fields(lines[zero - 1]).at(1), "0.00");
    EXPECT_EQ(lines.size() - zero, 3u);
}

// Told before any wait for the port: another program holds it, and the run ends at once.
TEST_F(RecorderCalibrationTest, AMalformedCalibrationOrALevelBeyondItIsRefusedBeforeThePortIsTaken) {
    write_file(state, "data=0x00\ninput0=400\ninput1=300\n");
    const int lock = ::open((state + ".lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    const auto started = std::chrono::steady_clock::now();
    const ProcessResult malformed =
        record("input0=400\ninput1=300\n", "input0.unit=°C\ninput0.point=1100 3\n", {"--wait", "30", "--count", "1"});
    const ProcessResult beyond =
        record("input0=400\ninput1=300\n", thermistor, {"--wait", "30", "--count", "1", "--trigger", "input0>200°C"});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ::close(lock);
    EXPECT_EQ(malformed.exit_status, bad_command_line);
    EXPECT_EQ(malformed.standard_output, "");
    EXPECT_EQ(malformed.standard_error, "kodrun_voka_record: --calibration: calibration file " + calibration +
                                            " line 2: input0: a point's counts are from 0 to 1023\n");
    EXPECT_EQ(beyond.exit_status, bad_command_line);
    EXPECT_THAT(beyond.standard_error, HasSubstr("--trigger: the trigger could never fire: 200°C is "));
    EXPECT_LT(seconds, 20) << "neither waited for the port";
}

// A noisy input across both ends of the valid range: every reading written as it is, in the
// unit, and the ones beyond the range counted in the summary.
TEST_F(RecorderCalibrationTest, ANoisyInputAtTheEdgesOfItsRangeIsWrittenAsItIsAndCounted) {
    const ProcessResult result = record("input0=noise 1018 8\ninput1=noise 3 6\n",
                                        "input0.unit=%\ninput0.gain=0.1\ninput0.range=0 101.55\n"
                                        "input1.unit=mm\ninput1.gain=0.5\ninput1.offset=-1\ninput1.range=0.2 100\n",
                                        {"--rate", "max", "--count", "400", "--counts"});
    ASSERT_EQ(result.exit_status, 0) << result.standard_error;
    const std::vector<std::string> lines = lines_of(result.standard_output);
    ASSERT_EQ(lines.size(), 401u);
    EXPECT_EQ(lines[0], "time_s,input0_%,input0,input1_mm,input1");
    unsigned beyond0 = 0;
    unsigned beyond1 = 0;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string> parts = fields(lines[i]);
        ASSERT_EQ(parts.size(), 5u) << lines[i];
        const int counts0 = std::stoi(parts[2]);
        const int counts1 = std::stoi(parts[4]);
        EXPECT_NEAR(std::stod(parts[1]), counts0 * 0.1, 1e-9) << lines[i];
        EXPECT_NEAR(std::stod(parts[3]), counts1 * 0.5 - 1, 1e-9) << lines[i];
        beyond0 += counts0 > 1015 ? 1 : 0;  // the range ends between two readings
        beyond1 += counts1 < 3 ? 1 : 0;
    }
    ASSERT_GT(beyond0, 0u);
    ASSERT_GT(beyond1, 0u);
    EXPECT_THAT(result.standard_error,
                HasSubstr("input0: " + std::to_string(beyond0) + " readings outside the calibration's valid range; input1: " +
                          std::to_string(beyond1) + " readings outside the calibration's valid range"));
}

// "# key: value" lines first, then the column names: the start in UTC to the microsecond (the
// trigger's sample, and the first kept one pretrigger seconds before it), the rate, the port,
// the version, each column's unit and calibration, the trigger.
TEST_F(RecorderCalibrationTest, MetadataLinesSayWhatTheRecordingIsBeforeTheColumnNames) {
    const std::time_t before = std::time(nullptr);
    const ProcessResult result =
        record("input0=step 800 300 " + monotonic_in(0.3) + "\ninput1=300\n", thermistor,
               {"--rate", "200", "--trigger", "input0:above:40", "--pretrigger", "0.05", "--count", "2", "--metadata",
                "--counts", "--volts"});
    const std::time_t after = std::time(nullptr);
    ASSERT_EQ(result.exit_status, 0) << result.standard_error;
    const std::vector<std::string> lines = lines_of(result.standard_output);
    ASSERT_GE(lines.size(), 13u);
    EXPECT_EQ(lines[0], "# kodrun_voka recording");
    const auto moment = [](const std::string& line, const std::string& key) {
        std::tm parts{};
        const char* rest = strptime(line.c_str() + key.size(), "%Y-%m-%dT%H:%M:%S", &parts);
        if (rest == nullptr || *rest != '.') return -1.0;
        return static_cast<double>(timegm(&parts)) + std::stod(std::string(rest, 7));
    };
    ASSERT_EQ(lines[1].substr(0, 9), "# start: ");
    EXPECT_THAT(lines[1], ::testing::MatchesRegex("# start: [-0-9]+T[:0-9]+\\.[0-9]{6}Z \\(the trigger's sample, time 0\\)"));
    const double start = moment(lines[1], "# start: ");
    EXPECT_GE(start, static_cast<double>(before));
    EXPECT_LE(start, static_cast<double>(after) + 1);
    ASSERT_EQ(lines[2].substr(0, 16), "# first_sample: ");
    // The first kept sample is the slot 0.05 s before the trigger's, each at the time it was taken.
    const std::string first_time = fields(lines[12]).at(0);
    EXPECT_NEAR(std::stod(first_time), -0.05, 0.5 / 200);
    EXPECT_NEAR(start - moment(lines[2], "# first_sample: "), -std::stod(first_time), 0.0011);
    EXPECT_THAT(lines[2], HasSubstr(" (time " + first_time + ")"));
    EXPECT_EQ(lines[3], "# rate: 200 samples a second");
    EXPECT_EQ(lines[4], "# port: sim:" + state);
    EXPECT_THAT(lines[5], ::testing::StartsWith("# software: kodrun_voka_record 1."));
    EXPECT_EQ(lines[6], "# time_s: s, from the sample at time 0 (monotonic clock)");
    EXPECT_EQ(lines[7], "# input0_°C: °C, calibrated: table 150:85 400:40 700:10 900:-10 (counts:°C); valid -10 to 85 "
                        "°C (" + calibration + ")");
    EXPECT_EQ(lines[8], "# input0: counts, 0 to 1023");
    EXPECT_EQ(lines[9], "# input1_V: V, counts x 5 / 1024");
    EXPECT_EQ(lines[10], "# trigger: input0:above:40 (input0<1.953125V in counts or volts), hysteresis 0 counts, "
                         "pretrigger 0.05 s");
    EXPECT_EQ(lines[11], "time_s,input0_°C,input0,input1_V");
}

}  // namespace
}  // namespace voka::testing
