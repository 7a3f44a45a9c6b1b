/*
 * Checks the calibration text and the line fit against fixed expected results: one test formats
 * and merges an input's lines, the other fits exact and bent points.
 */
#include "calibration_lines.h"

#include <gtest/gtest.h>

namespace voka {
namespace {

TEST(CalibrationLines, TheInputsLinesAreReplacedAndEverythingElseKept) {
    const std::string lines = input_lines(0, "°C", {{512.12345, 0, 25}, {100, 1, 80.5}});
    EXPECT_EQ(lines, "input0.unit=°C\ninput0.point=512.123 25\ninput0.point=100 80.5\n");
    // The indented input0 line is dropped as well, the comment is kept, and the last line, which
    // has no newline, gets one.
    EXPECT_EQ(merged_calibration("# bench\ninput0.unit=K\n  input0.gain=2\ninput1.unit=%\ninput1.gain=0.1", 0, lines),
              "# bench\ninput1.unit=%\ninput1.gain=0.1\n" + lines);
    EXPECT_EQ(merged_calibration("", 1, "input1.unit=V\n"), "input1.unit=V\n");
}

TEST(CalibrationLines, TheFittedLineIsTheLeastSquaresOne) {
    const FittedLine exact = fitted_line({{0, 0, 1}, {10, 0, 21}});
    EXPECT_DOUBLE_EQ(exact.slope, 2);
    EXPECT_DOUBLE_EQ(exact.intercept, 1);
    // The means are 1 and 1/3 and the covariance (−1)(−1/3) + 0 + (1)(−1/3) is 0, so the slope is
    // 0 and the line is the mean value.
    const FittedLine bent = fitted_line({{0, 0, 0}, {1, 0, 1}, {2, 0, 0}});
    EXPECT_DOUBLE_EQ(bent.slope, 0);
    EXPECT_NEAR(bent.intercept, 1.0 / 3, 1e-12);
}

}  // namespace
}  // namespace voka
