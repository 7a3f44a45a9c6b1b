#pragma once

#include <string_view>

namespace voka {

// Where a recording starts: the first sample at which `input` crosses `level` (counts, a
// fraction where the level was given in volts) in the direction given, once the input has been
// `hysteresis` counts or more on the other side.
struct TriggerCondition {
    unsigned input = 0;
    double level = 0;
    bool rising = true;
    unsigned hysteresis = 0;
};

// "input0>512" (rises through 512 counts) or "input1<2.5V" (falls through 2.5 V), "." as the
// point whatever the locale, spaces allowed around the operator and the level ("input0 > 512"),
// with `hysteresis` counts. A condition that could never fire or never arm is refused. On
// failure, `problem` says what is wrong, for a line that names the option and quotes the text.
bool parse_trigger_condition(std::string_view text, unsigned hysteresis, TriggerCondition& condition,
                             std::string_view& problem);

// Watches samples for the condition: sees() the input's count of each sample in turn and answers
// whether this sample is the trigger. `may_arm` says whether this sample may arm it (the
// pre-trigger buffer is full with it).
class TriggerWatch {
public:
    explicit TriggerWatch(const TriggerCondition& condition) : condition_(condition) {}
    bool sees(unsigned count, bool may_arm);
    unsigned input() const { return condition_.input; }

private:
    bool at_or_before_level(unsigned count) const;
    bool armed_by(unsigned count) const;

    TriggerCondition condition_;
    bool armed_ = false;
    bool has_previous_ = false;
    unsigned previous_ = 0;
};

}  // namespace voka
