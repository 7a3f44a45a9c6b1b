/*
 * Turns each sample of the inputs into the relay switches the rules call for, keeping each relay's
 * state, time on and recent switch times. decide gathers a wish per relay from the two-level rules
 * and lets the limits override it. It then puts each unforced change through may_switch before
 * record books it. A limit's hysteresis lives in limit_active_ from one call to the next, and the
 * rules are held by reference.
 */
#include "relay_decisions.h"

#include <algorithm>

namespace voka {

std::optional<double> reading_in(const InputReading& reading, const std::string& unit) {
    // A unit matching neither "V" nor the input's own gives nothing, and the rule using it is
    // skipped for that sample.
    if (unit.empty()) return reading.counts;
    if (unit == "V") return reading.volts;
    if (unit == reading.unit) return reading.calibrated;
    return std::nullopt;
}

RelayDecisions::RelayDecisions(const ControlRules& rules, unsigned latch, double start_seconds)
    : rules_(rules), limit_active_(rules.limits.size(), false), mask_(latch & 0x0Fu) {
    for (std::size_t relay = 0; relay < control_relay_count; ++relay) {
        relays_[relay].on = ((latch >> relay) & 1u) != 0;
        relays_[relay].since = start_seconds;
    }
}

double RelayDecisions::seconds_on(std::size_t relay, double now) const {
    const RelayState& state = relays_[relay];
    // The on time booked before since, plus the running stretch if on: on from 2 to 5 and again
    // from 7 gives 3 + 1 at 8.
    return state.on_seconds + (state.on ? now - state.since : 0);
}

void RelayDecisions::record(std::size_t relay, bool on, double seconds) {
    RelayState& state = relays_[relay];
    if (state.on) state.on_seconds += seconds - state.since;
    state.on = on;
    state.since = seconds;
    state.switched_once = true;
    state.recent.push_back(seconds);
    ++state.switches;
    mask_ = on ? (mask_ | (1u << relay)) : (mask_ & ~(1u << relay));
}

bool RelayDecisions::may_switch(std::size_t relay, double seconds) {
    RelayState& state = relays_[relay];
    const RelayRules& of = rules_.relays[relay];
    // Before a switch of its own, since is only the start, so the minimum times do not hold the
    // relay back.
    if (state.switched_once) {
        const double least = state.on ? of.minimum_on_seconds : of.minimum_off_seconds;
        if (seconds - state.since < least) return false;
    }
    // Times at or before seconds minus the window drop out: with a window of 100, a switch at 1 is
    // gone at 101 but kept at 100.5.
    while (!state.recent.empty() && state.recent.front() <= seconds - of.switch_window_seconds) {
        state.recent.pop_front();
    }
    return !of.most_switches || state.recent.size() < *of.most_switches;
}

std::vector<RelaySwitch> RelayDecisions::decide(const InputReadings& readings, double seconds) {
    struct Wanted {
        bool on = false;
        bool forced = false;
        RelaySwitch cause;
    };
    std::array<std::optional<Wanted>, control_relay_count> wanted;

    for (const TwoLevelRule& rule : rules_.two_level) {
        const std::optional<double> value = reading_in(readings[rule.input], rule.low.unit);
        if (!value) continue;
        const bool low = *value < rule.low.number;
        const bool high = *value > rule.high.number;
        // A value inside the band, either level itself included, leaves no wish, so the relay
        // stays as it is.
        if (!low && !high) continue;
        const bool on = rule.on_when_low ? low : high;
        // A later rule on the same relay replaces an earlier one's wish.
        wanted[rule.relay] = Wanted{on, false,
                                    {rule.relay, on, rule.line, rule.on_when_low ? "heat" : "cool", rule.input, *value,
                                     rule.low.unit.empty() ? "counts" : rule.low.unit}};
    }
    // Limits last, so that they override; a relay a limit alone switches is the other way while
    // no limit holds it.
    for (std::size_t index = 0; index < rules_.limits.size(); ++index) {
        const LimitRule& rule = rules_.limits[index];
        const std::optional<double> value = reading_in(readings[rule.input], rule.level.unit);
        if (!value) continue;
        const bool beyond = rule.beyond_is_above ? *value > rule.level.number : *value < rule.level.number;
        const bool back = rule.beyond_is_above ? *value < rule.release.number : *value > rule.release.number;
        // Between the level and the release neither test holds, so the limit stays as it was on
        // the sample before.
        if (beyond) limit_active_[index] = true;
        if (back) limit_active_[index] = false;
        const RelaySwitch cause{rule.relay, rule.forced_on, rule.line, "limit", rule.input, *value,
                                rule.level.unit.empty() ? "counts" : rule.level.unit};
        if (limit_active_[index]) {
            wanted[rule.relay] = Wanted{rule.forced_on, true, cause};
        } else if (back && !(wanted[rule.relay] && wanted[rule.relay]->forced)) {
            const bool has_levels = std::any_of(rules_.two_level.begin(), rules_.two_level.end(),
                                                [&](const TwoLevelRule& levels) { return levels.relay == rule.relay; });
            if (!has_levels) wanted[rule.relay] = Wanted{!rule.forced_on, false, cause};
        }
    }

    std::vector<RelaySwitch> switches;
    for (std::size_t relay = 0; relay < control_relay_count; ++relay) {
        if (!wanted[relay] || wanted[relay]->on == relays_[relay].on) continue;
        // Forced wishes skip the minimum times and the count, yet record still adds them to the
        // recent switches.
        if (!wanted[relay]->forced && !may_switch(relay, seconds)) continue;
        record(relay, wanted[relay]->on, seconds);
        RelaySwitch done = wanted[relay]->cause;
        // A released limit's cause carries forced_on, so the direction actually switched is
        // written over it.
        done.on = wanted[relay]->on;
        switches.push_back(done);
    }
    return switches;
}

}  // namespace voka
