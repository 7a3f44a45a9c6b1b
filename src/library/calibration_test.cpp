// Calibrations through the C interface: the shared vectors (the Python module's tests check the
// same), the files refused with their line, and triggers given in a unit.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "kodrun_voka.h"
#include "library/calibration.h"

namespace {

// Holds vectors.txt and the .cal files that the vectors and the trigger cases name.
const std::filesystem::path vectors_folder = VOKA_CALIBRATION_VECTORS;

// Returns the library's latest advice as a string, so that failures can print it and tests can
// compare it whole.
std::string advice() {
    char text[700];
    voka_advice(text, sizeof text);
    return text;
}

// Loads a calibration file and frees it when the scope ends; a failed load leaves calibration
// null, as AFileThatCannotBeReadIsRefusedWithItsName expects.
struct LoadedCalibration {
    explicit LoadedCalibration(const std::filesystem::path& path) {
        error = voka_calibration_load(&calibration, path.string().c_str());
    }
    ~LoadedCalibration() { voka_calibration_free(calibration); }
    // No copies, so that one handle is never freed twice.
    LoadedCalibration(const LoadedCalibration&) = delete;
    LoadedCalibration& operator=(const LoadedCalibration&) = delete;
    voka_calibration* calibration = nullptr;
    int error = VOKA_OK;
};

// Each vector line names a file, an input, a reading in counts, the expected value and its
// in-range flag (0 or 1); blank lines and lines starting with # are skipped.
TEST(CalibrationVectors, EveryVectorReadsItsValueAndRangeAndBackToItsCounts) {
    std::ifstream vectors(vectors_folder / "vectors.txt");
    ASSERT_TRUE(vectors);
    std::string line;
    int checked = 0;
    while (std::getline(vectors, line)) {
        if (line.empty() || line.starts_with('#')) continue;
        std::istringstream fields(line);
        std::string file;
        unsigned input = 0;
        double counts = 0;
        double expected = 0;
        int expected_in_range = 0;
        // A line with missing or unreadable fields stops the test and prints that line.
        ASSERT_TRUE(fields >> file >> input >> counts >> expected >> expected_in_range) << line;
        LoadedCalibration loaded(vectors_folder / file);
        ASSERT_EQ(loaded.error, VOKA_OK) << advice();
        // NAN and -1 start as values no correct call leaves behind, so an output the call never
        // writes fails the checks.
        double value = NAN;
        int in_range = -1;
        ASSERT_EQ(voka_calibration_value(loaded.calibration, input, counts, &value, &in_range), VOKA_OK);
        EXPECT_NEAR(value, expected, 1e-9) << line;
        EXPECT_EQ(in_range, expected_in_range) << line;
        double back = NAN;
        // Mapping the value back has to return the starting counts within 1e-9, so the table's
        // inverse is tested at every vector as well.
        ASSERT_EQ(voka_calibration_counts(loaded.calibration, input, value, &back), VOKA_OK);
        EXPECT_NEAR(back, counts, 1e-9) << line;
        ++checked;
    }
    // Without this check, an empty or fully commented vectors file would pass.
    EXPECT_GT(checked, 0);
}

TEST(CalibrationFile, UnitsAndDescriptionsSayWhatEachInputIs) {
    LoadedCalibration thermistor(vectors_folder / "thermistor.cal");
    ASSERT_EQ(thermistor.error, VOKA_OK) << advice();
    char text[200];
    ASSERT_EQ(voka_calibration_unit(thermistor.calibration, 0, text, sizeof text), VOKA_OK);
    EXPECT_STREQ(text, "°C");
    ASSERT_EQ(voka_calibration_unit(thermistor.calibration, 1, text, sizeof text), VOKA_OK);
    // Input 1 of the thermistor file has no calibration, so its unit is the empty string.
    EXPECT_STREQ(text, "");
    ASSERT_EQ(voka_calibration_describe(thermistor.calibration, 0, text, sizeof text), VOKA_OK);
    EXPECT_STREQ(text, "table 150:85 400:40 700:10 900:-10 (counts:°C); valid -10 to 85 °C");
    LoadedCalibration line(vectors_folder / "line.cal");
    ASSERT_EQ(voka_calibration_describe(line.calibration, 0, text, sizeof text), VOKA_OK);
    EXPECT_STREQ(text, "line 0.1 kPa a count, 0 kPa at 0 counts; valid 0 to 100 kPa");
    // There are only two inputs, so input 2 is refused, and so is a null handle.
    EXPECT_EQ(voka_calibration_unit(thermistor.calibration, 2, text, sizeof text), VOKA_E_ARGUMENT);
    EXPECT_EQ(voka_calibration_unit(nullptr, 0, text, sizeof text), VOKA_E_ARGUMENT);
}

TEST(CalibrationFile, AFileThatCannotBeReadIsRefusedWithItsName) {
    voka_calibration* calibration = nullptr;
    // The advice names the path and adds the system's reason; a folder given as the path is
    // refused too.
    EXPECT_EQ(voka_calibration_load(&calibration, "/nonexistent/probe.cal"), VOKA_E_ARGUMENT);
    EXPECT_EQ(calibration, nullptr);
    EXPECT_EQ(advice(), "calibration file /nonexistent/probe.cal: cannot be read: No such file or directory");
    EXPECT_EQ(voka_calibration_load(&calibration, vectors_folder.string().c_str()), VOKA_E_ARGUMENT);
    EXPECT_EQ(calibration, nullptr);
}

struct MalformedCase {
    const char* name;
    const char* text;
    // The test compares against "line " followed by this text, so every message has to start with
    // its line number.
    const char* problem;  // the whole advice after "line "
};

class MalformedCalibration : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedCalibration, IsRefusedWithItsLineAndWhatIsWrong) {
    voka::Calibration calibration;
    std::string problem;
    // parse is called directly, with no file, so the problem carries no path;
    // TheLoadNamesTheFileBeforeTheLine covers the prefix that load adds.
    EXPECT_FALSE(voka::Calibration::parse(GetParam().text, calibration, problem));
    EXPECT_EQ(problem, std::string("line ") + GetParam().problem);
}

INSTANTIATE_TEST_SUITE_P(
    Files, MalformedCalibration,
    ::testing::Values(
        MalformedCase{"NoEquals", "# probe\ninput0.unit °C\n", "2: not a key=value line"},
        MalformedCase{"NoSuchInput", "input2.unit=V\n",
                      "1: a key is input0. or input1. and unit, point, gain, offset or range"},
        MalformedCase{"NoSuchKey", "input0.slope=3\n",
                      "1: input0: no such key: an input has unit, point, gain, offset and range"},
        MalformedCase{"PointNotTwoNumbers", "input0.unit=K\ninput0.point=12\n",
                      "2: input0: a point is COUNTS VALUE, two numbers with \".\" as the point (512 40.5)"},
        MalformedCase{"DecimalComma", "input0.unit=K\ninput0.point=12 4,5\n",
                      "2: input0: a point is COUNTS VALUE, two numbers with \".\" as the point (512 40.5)"},
        MalformedCase{"CountsBeyondTheConverter", "input0.unit=K\ninput0.point=1024 4\n",
                      "2: input0: a point's counts are from 0 to 1023"},
        MalformedCase{"OnePoint", "input1.unit=K\ninput1.point=10 4\n\n",
                      "2: input1: the input needs two points or more (or a gain and an offset)"},
        MalformedCase{"NoUnit", "input0.point=10 4\ninput0.point=20 5\n",
                      "2: input0: the input has no unit (inputN.unit=...)"},
        MalformedCase{"UnitTwice", "input0.unit=K\ninput0.unit=C\n", "2: input0: input's unit given twice"},
        MalformedCase{"UnitWithAComma", "input0.unit=a,b\n",
                      "1: input0: the unit holds a control character, a comma, a quote or a #"},
        MalformedCase{"UnitNotUtf8", "input0.unit=\xB0" "C\n", "1: input0: the unit is not UTF-8 text"},
        MalformedCase{"UnitANumber", "input0.unit=2x\n", "1: input0: the unit starts with a digit, a sign, a point or < >"},
        MalformedCase{"NotMonotonic", "input0.unit=K\ninput0.point=0 1\ninput0.point=10 5\ninput0.point=20 3\n",
                      "4: input0: the points' values do not rise (or fall) throughout as the counts rise: no value "
                      "would have one reading"},
        MalformedCase{"SameCounts", "input0.unit=K\ninput0.point=10 1\ninput0.point=10 5\n",
                      "3: input0: two points at the same counts"},
        MalformedCase{"GainOfZero", "input0.unit=K\ninput0.gain=0\n",
                      "2: input0: a gain of 0 maps every reading to one value"},
        MalformedCase{"OffsetWithoutGain", "input0.unit=K\ninput0.offset=3\n", "2: input0: an offset needs a gain"},
        MalformedCase{"PointsAndGain", "input0.unit=K\ninput0.gain=2\ninput0.point=1 1\ninput0.point=2 2\n",
                      "4: input0: the input has both points and a gain and offset: one or the other"},
        MalformedCase{"RangeUpsideDown", "input0.unit=K\ninput0.range=5 1\n",
                      "2: input0: a range is LOW HIGH in the unit, LOW below HIGH (-20 120)"},
        MalformedCase{"NotFinite", "input0.unit=K\ninput0.gain=inf\n", "2: input0: gain is not a number"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CalibrationFile, TheLoadNamesTheFileBeforeTheLine) {
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "voka_calibration_malformed.cal";
    // The file is written and closed before loading, because the temporary ofstream is destroyed
    // at the end of the statement.
    std::ofstream(path) << "input0.unit=K\ninput0.point=2000 1\n";
    voka_calibration* calibration = nullptr;
    EXPECT_EQ(voka_calibration_load(&calibration, path.string().c_str()), VOKA_E_ARGUMENT);
    EXPECT_EQ(advice(), "calibration file " + path.string() + " line 2: input0: a point's counts are from 0 to 1023");
    // EXPECT rather than ASSERT above, so the file is removed even when a check fails.
    std::filesystem::remove(path);
}

struct TriggerCase {
    const char* name;
    // An empty string means the test loads no calibration and passes null.
    const char* file;  // "": no calibration
    const char* condition;
    // An empty string means the condition must be refused, and problem then has to match the
    // advice exactly.
    const char* counts_condition;  // "": refused
    const char* problem;
};

class CalibratedTrigger : public ::testing::TestWithParam<TriggerCase> {};

TEST_P(CalibratedTrigger, BecomesTheConditionInCountsOrIsRefused) {
    const TriggerCase& c = GetParam();
    voka_calibration* calibration = nullptr;
    if (*c.file != '\0') {
        ASSERT_EQ(voka_calibration_load(&calibration, (vectors_folder / c.file).string().c_str()), VOKA_OK);
    }
    char made[64] = "";
    // made must hold the whole condition in counts; 64 bytes fits every case below.
    const int error = voka_calibrated_trigger(calibration, c.condition, 0, made, sizeof made);
    // The check-only call has to agree with the converting call on every condition, refused ones
    // included.
    EXPECT_EQ(voka_check_calibrated_trigger(calibration, c.condition, 0), error);
    if (*c.counts_condition != '\0') {
        EXPECT_EQ(error, VOKA_OK) << advice();
        EXPECT_STREQ(made, c.counts_condition);
        // What the conversion produces must itself be a trigger that the uncalibrated checker
        // accepts.
        EXPECT_EQ(voka_check_trigger(made, 0), VOKA_OK);
    } else {
        EXPECT_EQ(error, VOKA_E_ARGUMENT);
        EXPECT_EQ(advice(), c.problem);
    }
    voka_calibration_free(calibration);
}

// Levels come out in volts at counts × 5/1024, which matches "0 to 4.995 V" for 0 to 1023. On the
// thermistor table, 40 °C is 400 counts, or 1.953125 V, and 25 °C lies halfway from 400:40 to
// 700:10, which is 550 counts, or 2.685546875 V. The falling sensor turns above into <. On the
// line, 51.2 kPa at 0.1 a count is 512 counts, or 2.5 V. For 200 °C the first segment is carried
// on beyond the table: 150 + (200−85)/(−45/250) ≈ −488.9 counts.
INSTANTIATE_TEST_SUITE_P(
    Conditions, CalibratedTrigger,
    ::testing::Values(
        // The thermistor's counts fall as it warms: above 40 °C is below 400 counts.
        TriggerCase{"FallingSensorAbove", "thermistor.cal", "input0>40°C", "input0<1.953125V", ""},
        TriggerCase{"FallingSensorWordsNoUnit", "thermistor.cal", "input0:above:40", "input0<1.953125V", ""},
        TriggerCase{"FallingSensorBelow", "thermistor.cal", "input0 below 25 °C", "input0>2.685546875V", ""},
        TriggerCase{"RisingLine", "line.cal", "input0>51.2kPa", "input0>2.5V", ""},
        TriggerCase{"UncalibratedInputInCounts", "thermistor.cal", "input1:above:512", "input1>512", ""},
        TriggerCase{"NoCalibrationVolts", "", "input1 below 2.5V", "input1<2.5V", ""},
        TriggerCase{"AnotherUnit", "thermistor.cal", "input0>40kPa", "", "the level's unit is not input0's: °C"},
        TriggerCase{"NotANumber", "thermistor.cal", "input0>warm", "",
                    "the level of input0 is a number in its unit, °C (40.5 or 40.5°C)"},
        TriggerCase{"BeyondTheReadings", "thermistor.cal", "input0>200", "",
                    "the trigger could never fire: 200 is -488.8888888888889 counts, beyond the input's 0 to 1023"},
        TriggerCase{"UncalibratedBeyondTheTop", "thermistor.cal", "input1>1023", "",
                    "the trigger could never fire: an input reads 0 to 1023 counts (0 to 4.995 V), so it rises only "
                    "through a level below the top and falls only through one above 0"},
        TriggerCase{"NoOperator", "thermistor.cal", "input0=40", "",
                    "not a condition such as input0>512 (rises through 512), input1<2.5V (falls through 2.5 V) or, on "
                    "a calibrated input, input0>40°C or input0:above:40 (its unit)"},
        // Without a calibration the words are voka_check_trigger's.
        TriggerCase{"NoOperatorNoCalibration", "", "input0=40", "",
                    "not a condition such as input0>512 (rises through 512) or input1<2.5V (falls through 2.5 V)"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
