// The C interface: a box is a Box (the line protocol) over a port taken in turns.
#include "kodrun_voka.h"

#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "interface/box.h"
#include "library/hardware_shared_port.h"
#include "library/port_name.h"
#include "library/simulated_shared_port.h"

struct voka_box {
    std::string state_path;  // the simulated box's state file, which its port refers to
    std::unique_ptr<voka::SharedPort> port;
    std::optional<voka::Box> link;  // built on the port once it exists
    bool held = false;
};

namespace {

constexpr std::uint16_t simulated_base = 0x378;
constexpr unsigned relay_mask = 0x0F;

thread_local voka::AdviceText last_advice;

int failed(const voka::SharedPort& port, int error) {
    last_advice = {};
    port.advise(last_advice);
    return error;
}

// `operation` within a turn on the port (unless the box holds it), then whether it held.
template <class Operation>
int in_turn(voka_box* box, Operation operation) {
    if (box == nullptr) return VOKA_E_ARGUMENT;
    if (const int error = box->port->check_thread(); error != VOKA_OK) return error;
    if (!box->held) {
        if (const int error = box->port->take_turn(); error != VOKA_OK) return failed(*box->port, error);
    }
    operation(*box->link);
    int result = box->port->lost() ? failed(*box->port, VOKA_E_LOST) : VOKA_OK;
    if (!box->held) {
        const int ended = box->port->end_turn();
        if (ended != VOKA_OK && result == VOKA_OK) result = failed(*box->port, ended);
    }
    return result;
}

// The box and its port, opened but not started; null with `error` set when that fails.
std::unique_ptr<voka_box> make_box(const voka::PortName& name, int& error) {
    std::unique_ptr<voka_box> box(new (std::nothrow) voka_box);
    if (box == nullptr) {
        error = VOKA_E_NO_MEMORY;
        return nullptr;
    }
    try {
        if (name.kind == voka::PortName::Kind::simulated) {
            box->state_path = name.path;
            box->port = std::make_unique<voka::SimulatedSharedPort>(box->state_path);
            box->link.emplace(*box->port, simulated_base);
        } else {
            auto hardware = std::make_unique<voka::HardwareSharedPort>(voka::kernel_port_system());
            error = name.kind == voka::PortName::Kind::device ? hardware->open_device(name.path)
                                                               : hardware->open_address(name.base);
            if (error != VOKA_OK) {
                failed(*hardware, error);
                return nullptr;
            }
            box->link.emplace(*hardware, hardware->base());
            box->port = std::move(hardware);
        }
    } catch (const std::bad_alloc&) {
        error = VOKA_E_NO_MEMORY;
        return nullptr;
    }
    error = VOKA_OK;
    return box;
}

}  // namespace

extern "C" {

int voka_open(voka_box** box, const char* port) {
    if (box == nullptr) return VOKA_E_ARGUMENT;
    *box = nullptr;
    voka::PortName name;
    if (port == nullptr || !voka::parse_port_name(port, name)) return VOKA_E_ARGUMENT;
    int error = VOKA_OK;
    std::unique_ptr<voka_box> opened = make_box(name, error);
    if (opened == nullptr) return error;
    // The lines idle, as every run of the programs leaves them at its start.
    error = in_turn(opened.get(), [](voka::Box& link) { static_cast<void>(link.interface_init()); });
    if (error != VOKA_OK) return error;
    *box = opened.release();
    return VOKA_OK;
}

int voka_read(voka_box* box, unsigned counts[2]) {
    if (counts == nullptr) return VOKA_E_ARGUMENT;
    voka::ChannelWords words{};
    const int error = in_turn(box, [&](voka::Box& link) { words = link.read_channels(); });
    if (error == VOKA_OK) {
        counts[0] = words.channel0;
        counts[1] = words.channel1;
    }
    return error;
}

int voka_set_relays(voka_box* box, unsigned mask) {
    if (mask > relay_mask) return VOKA_E_ARGUMENT;
    return in_turn(box, [&](voka::Box& link) {
        for (std::size_t relay = 0; relay < voka::relay_count; ++relay) {
            link.set_relay_state(relay, (mask >> relay) & 1u);
        }
        link.write_relays();
    });
}

int voka_relays(voka_box* box, unsigned* mask) {
    if (mask == nullptr) return VOKA_E_ARGUMENT;
    std::uint8_t latch = 0;
    const int error = in_turn(box, [&](voka::Box& link) { latch = link.data_latch(); });
    if (error == VOKA_OK) *mask = latch & relay_mask;
    return error;
}

int voka_hold(voka_box* box) {
    if (box == nullptr) return VOKA_E_ARGUMENT;
    if (box->held) return VOKA_OK;
    if (const int error = box->port->check_thread(); error != VOKA_OK) return error;
    if (const int error = box->port->take_turn(); error != VOKA_OK) return failed(*box->port, error);
    box->held = true;
    return VOKA_OK;
}

int voka_release(voka_box* box) {
    if (box == nullptr) return VOKA_E_ARGUMENT;
    if (!box->held) return VOKA_E_NOT_HELD;
    box->held = false;
    const int error = box->port->end_turn();
    return error == VOKA_OK ? VOKA_OK : failed(*box->port, error);
}

int voka_close(voka_box* box) {
    if (box == nullptr) return VOKA_OK;
    const int error = box->held ? voka_release(box) : VOKA_OK;
    delete box;
    return error;
}

const char* voka_strerror(int error) {
    switch (error) {
        case VOKA_OK: return "success";
        case VOKA_E_ARGUMENT: return "invalid argument";
        case VOKA_E_NO_MEMORY: return "out of memory";
        case VOKA_E_REFUSED: return "no access to the parallel port";
        case VOKA_E_BUSY: return "the parallel port is busy";
        case VOKA_E_LOST: return "the parallel port was lost";
        case VOKA_E_THREAD: return "this thread may not drive the parallel port";
        case VOKA_E_SIMULATOR: return "the simulated box's state file cannot be used";
        case VOKA_E_NOT_HELD: return "the port was not held";
        default: return "unknown error";
    }
}

size_t voka_advice(char* buffer, size_t size) {
    const std::string_view advice = last_advice.view();
    if (buffer != nullptr && size > 0) {
        const std::size_t count = advice.size() < size ? advice.size() : size - 1;
        std::memcpy(buffer, advice.data(), count);
        buffer[count] = '\0';
    }
    return advice.size();
}

}  // extern "C"
