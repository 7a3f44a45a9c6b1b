/*
 * Checks the exact line why_slots_were_missed gives for each case's rate, missed count and sample
 * duration. Each case is run as its own parameterised test.
 */
#include "summary_text.h"

#include <gtest/gtest.h>

#include <string>

namespace voka {
namespace {

struct MissCase {
    double rate;
    unsigned long missed;
    double sample_seconds;
    std::string line;
};

// Names a failing case in gtest's output by its rate and sample time, not by its bytes.
void PrintTo(const MissCase& c, std::ostream* out) { *out << c.rate << " Hz, a sample " << c.sample_seconds << " s"; }

class RecorderMissedSlotsTest : public ::testing::TestWithParam<MissCase> {};

// The misses are put down to the port only when a sample takes the whole period or more.
TEST_P(RecorderMissedSlotsTest, TheCauseIsNamed) {
    EXPECT_EQ(why_slots_were_missed(GetParam().rate, GetParam().missed, GetParam().sample_seconds), GetParam().line);
}

// The third case has a sample exactly as long as its 1 us period, and this is put down to the
// port. The last case, at 0.5 samples a second, shows a 2 s period in microseconds.
INSTANTIATE_TEST_SUITE_P(
    Causes, RecorderMissedSlotsTest,
    ::testing::Values(
        MissCase{1000, 12, 21.9e-6,
                 "the system woke the recorder late: 12 slots missed, a sample takes 21.9 us of the period's "
                 "1000.0 us"},
        MissCase{1000, 4000, 1.25e-3,
                 "the port cannot keep up with 1000.0 samples a second: one sample takes 1250.0 us, the period is "
                 "1000.0 us"},
        MissCase{1e6, 199, 1e-6,
                 "the port cannot keep up with 1000000.0 samples a second: one sample takes 1.0 us, the period is "
                 "1.0 us"},
        MissCase{0.5, 1, 30e-6,
                 "the system woke the recorder late: 1 slots missed, a sample takes 30.0 us of the period's "
                 "2000000.0 us"}));

}  // namespace
}  // namespace voka
