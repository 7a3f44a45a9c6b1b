#include "summary_text.h"

#include <cstdio>

namespace voka {
namespace {

std::string microseconds(double seconds) { return fixed(seconds * 1e6, 1) + " us"; }

}  // namespace

std::string fixed(double value, int decimals) {
    // The program never sets a locale: printf's point is ".".
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string largest_gap_text(long long gap, long long from) {
    // An integer count of microseconds divided by 1e6 prints back to the same six decimals.
    return "largest gap " + std::to_string(gap) + " us after " + fixed(static_cast<double>(from) / 1e6, 6) + " s";
}

std::string why_slots_were_missed(double rate, unsigned long missed, double sample_seconds) {
    const double period = 1 / rate;
    if (sample_seconds >= period) {
        return "the port cannot keep up with " + fixed(rate, 1) + " samples a second: one sample takes " +
               microseconds(sample_seconds) + ", the period is " + microseconds(period);
    }
    return "the system woke the recorder late: " + std::to_string(missed) + " slots missed, a sample takes " +
           microseconds(sample_seconds) + " of the period's " + microseconds(period);
}

}  // namespace voka
