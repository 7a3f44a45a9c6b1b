#pragma once

#include <cstddef>
#include <deque>

namespace voka {

// An input's readings of the last second: their mean and spread, and whether it has settled
// (stayed within one count for a whole second).
class SettlingWindow {
public:
    static constexpr double span_seconds = 1.0;

    void add(double seconds, unsigned counts);
    void clear() { readings_.clear(); }
    // Readings over the whole last second (the first has aged out or is a second old).
    bool full() const;
    double mean() const;
    // Largest less smallest, in counts.
    unsigned spread() const;
    bool settled() const { return full() && spread() <= 1; }
    // Whether any reading of the window is more than one count from `counts`.
    bool away_from(double counts) const;
    std::size_t size() const { return readings_.size(); }

private:
    struct Reading {
        double seconds;
        unsigned counts;
    };
    std::deque<Reading> readings_;
    bool aged_out_ = false;  // a reading older than the span was let go
};

}  // namespace voka
