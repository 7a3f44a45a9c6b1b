// A test double of a port-I/O helper DLL (never a copy of a real one), for the hardware programs
// under Wine, which, as Windows of the NT family, lets no program run in and out. It exports the
// helper's three calls by their plain names.
//
// Built twice: as the box, the simulated box of the _sim programs behind the two registers (its
// state from the file named by VOKA_DOUBLE_STATE, each access appended to VOKA_DOUBLE_TRACE in
// the simulator's trace format, the state never written back); and, with
// PORT_HELPER_DRIVER_CLOSED, a helper whose driver is not running.
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "port/simulator/simulated_interface.h"
#include "port/simulator/state_file.h"
#include "programs/one_shot/simulator_environment.h"

namespace {

#ifndef PORT_HELPER_DRIVER_CLOSED

struct DoubleBox {
    voka::StateFile file;  // locked until the process ends
    voka::SimulatorState state;
    std::optional<voka::SimulatedInterface> port;
};

// The box, made at the first access; the conventional ports' bases are multiples of 4.
voka::SimulatedInterface* box_at(std::uint16_t port) {
    static DoubleBox box;
    static bool made = false;
    if (!made) {
        made = true;
        const char* const state_path = std::getenv("VOKA_DOUBLE_STATE");
        voka::SimulatorError error;
        if (state_path == nullptr || !box.file.load(state_path, box.state, error)) return nullptr;
        const char* const trace_path = std::getenv("VOKA_DOUBLE_TRACE");
        box.port.emplace(box.state, trace_path != nullptr ? voka::open_trace_file(trace_path) : -1);
        box.port->request_access(static_cast<std::uint16_t>(port & ~3u), 2);
    }
    return box.port ? &*box.port : nullptr;
}

#endif

}  // namespace

extern "C" {

__declspec(dllexport) short __stdcall Inp32(short port) {
#ifndef PORT_HELPER_DRIVER_CLOSED
    if (voka::SimulatedInterface* box = box_at(static_cast<std::uint16_t>(port))) {
        const std::uint8_t value = box->read(static_cast<std::uint16_t>(port));
        box->flush_trace();
        return value;
    }
#endif
    (void)port;
    return 0xFF;
}

__declspec(dllexport) void __stdcall Out32(short port, short value) {
#ifndef PORT_HELPER_DRIVER_CLOSED
    if (voka::SimulatedInterface* box = box_at(static_cast<std::uint16_t>(port))) {
        box->write(static_cast<std::uint16_t>(port), static_cast<std::uint8_t>(value));
        box->flush_trace();
    }
#endif
    (void)port;
    (void)value;
}

__declspec(dllexport) int __stdcall IsInpOutDriverOpen() {
#ifdef PORT_HELPER_DRIVER_CLOSED
    return 0;
#else
    return 1;
#endif
}

}  // extern "C"
