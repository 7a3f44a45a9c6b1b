#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kodrun_voka.h"
#include "library/shared_port.h"

namespace voka::testing {

// A port taken in turns that records its turns and register accesses, whose next turn can be
// refused and which can go away, as a library box sees a port.
class FakeSharedPort final : public SharedPort {
public:
    // What the next take_turn answers (VOKA_OK: the turn is had).
    int next_turn = VOKA_OK;
    // The port goes away at the next register access.
    bool lose = false;
    // The status register's answer.
    std::uint8_t status = 0x00;

    std::vector<std::string> events;  // "take", "end", and "access" for each run of register accesses
    int turns_held = 0;

    bool request_access(std::uint16_t base, std::uint16_t) override {
        base_ = base;
        return true;
    }
    std::uint8_t read(std::uint16_t port) override {
        access();
        return port == base_ ? data_ : status;
    }
    void write(std::uint16_t port, std::uint8_t value) override {
        access();
        if (port == base_) data_ = value;
    }
    bool lost() const override { return lost_; }

    int take_turn(unsigned) override {
        events.push_back("take");
        if (next_turn != VOKA_OK) return next_turn;
        ++turns_held;
        return VOKA_OK;
    }
    // What a holder sees of others waiting.
    Waiters others = Waiters::none;
    Waiters waiters() override { return others; }
    int end_turn() override {
        events.push_back("end");
        --turns_held;
        return VOKA_OK;
    }
    int check_thread() override { return VOKA_OK; }
    int access_kind() const override { return VOKA_ACCESS_SIMULATED; }
    std::uint16_t port_base() const override { return base_; }
    std::string_view port_path() const override { return "fake"; }
    void advise(AdviceText& advice) const override { advice.append(lost_ ? "fake: went away" : "fake: refused"); }

    std::uint8_t data() const { return data_; }

private:
    void access() {
        if (lose) lost_ = true;
        // A run of register accesses is one event: what matters is where it falls among the turns.
        if (events.empty() || events.back() != "access") events.push_back("access");
    }

    std::uint16_t base_ = 0x378;
    std::uint8_t data_ = 0x00;
    bool lost_ = false;
};

}  // namespace voka::testing
