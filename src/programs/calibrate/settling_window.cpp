/*
 * Keeps a sliding window of timed counts: add appends and lets go of readings more than
 * span_seconds older than the newest, and the other methods read the window. Readings are expected
 * in time order, since only the front is aged out.
 */
#include "settling_window.h"

#include <algorithm>
#include <cmath>

namespace voka {

void SettlingWindow::add(double seconds, unsigned counts) {
    readings_.push_back({seconds, counts});
    // At least one reading always stays, and a reading exactly span_seconds old is kept, as the
    // comparison is strict.
    while (readings_.size() > 1 && seconds - readings_.front().seconds > span_seconds) {
        readings_.pop_front();
        aged_out_ = true;
    }
}

bool SettlingWindow::full() const {
    // Full once a reading has aged out or the kept ones span a whole second: readings at 0.00 to
    // 1.00 s give 1.00 ≥ 1.
    return !readings_.empty() && (aged_out_ || readings_.back().seconds - readings_.front().seconds >= span_seconds);
}

double SettlingWindow::mean() const {
    if (readings_.empty()) return 0;
    double sum = 0;
    for (const Reading& reading : readings_) sum += reading.counts;
    return sum / static_cast<double>(readings_.size());
}

unsigned SettlingWindow::spread() const {
    if (readings_.empty()) return 0;
    const auto [low, high] = std::ranges::minmax_element(readings_, {}, &Reading::counts);
    // Both are unsigned and high is never below low, so the difference cannot wrap.
    return high->counts - low->counts;
}

bool SettlingWindow::away_from(double counts) const {
    // Compared as doubles: readings of 700 and 701 are each 0.5 from a mean of 700.5, so not away.
    return std::ranges::any_of(readings_, [&](const Reading& r) { return std::fabs(r.counts - counts) > 1; });
}

}  // namespace voka
