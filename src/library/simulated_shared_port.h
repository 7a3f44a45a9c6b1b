#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "library/shared_port.h"
#include "port/simulator/simulated_interface.h"
#include "port/simulator/state_file.h"

namespace voka {

// The simulated box of a state file, taken in turns as the _sim programs take it: each turn
// reads the state under the file's lock and writes it back at its end.
class SimulatedSharedPort final : public SharedPort {
public:
    explicit SimulatedSharedPort(std::string path) : path_(std::move(path)) {}

    bool request_access(std::uint16_t base, std::uint16_t) override {
        base_ = base;
        return interface_->request_access(base, 2);
    }
    std::uint8_t read(std::uint16_t port) override { return interface_->read(port); }
    void write(std::uint16_t port, std::uint8_t value) override { interface_->write(port, value); }
    bool lost() const override { return interface_ && interface_->lost(); }

    int take_turn(unsigned wait_milliseconds) override;
    int end_turn() override;
    Waiters waiters() override;
    int check_thread() override;
    void advise(AdviceText& advice) const override;
    int access_kind() const override;
    std::uint16_t port_base() const override { return base_; }
    std::string_view port_path() const override { return path_; }

private:
    std::string path_;
    std::uint16_t base_ = 0;
    std::optional<StateFile> file_;
    std::optional<SimulatedInterface> interface_;
    SimulatorError error_;
};

}  // namespace voka
