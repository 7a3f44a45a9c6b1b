#include "sample_format.h"

#include <gtest/gtest.h>

#include <string>

namespace voka {
namespace {

struct TimeCase {
    double seconds;
    std::string text;
};

std::string time_field(double seconds) {
    SampleLine line;
    format_sample(voka_sample{seconds, {700, 300}}, OutputFormat::csv, false, line);
    const std::string text(line.view());
    return text.substr(0, text.find(','));
}

// Rounded to the microsecond; a time before the first sample keeps its sign, and one that rounds
// to zero is written as zero.
TEST(SampleTime, IsWrittenToTheMicrosecondWithItsSign) {
    const TimeCase cases[] = {
        {0.0, "0.000000"},        {0.002, "0.002000"},         {1.5, "1.500000"},
        {3599.9999996, "3600.000000"}, {-0.002, "-0.002000"}, {-1.5, "-1.500000"},
        {-0.0000004, "0.000000"}, {-0.0000006, "-0.000001"},   {-12.345678, "-12.345678"},
    };
    for (const TimeCase& time : cases) EXPECT_EQ(time_field(time.seconds), time.text) << time.seconds;
}

}  // namespace
}  // namespace voka
