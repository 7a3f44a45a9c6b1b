#include "programs/one_shot/hardware_port.h"

#include <windows.h>

#include "frontend/failure_report.h"
#include "support/port_wait.h"
#include "frontend/run_driver.h"
#include "port/windows/port_instructions.h"
#include "port/windows/port_io_helper.h"
#include "port/windows/port_turn_mutex.h"
#include "port/windows/refusal_text.h"
#include "programs/one_shot/program.h"

namespace voka {
namespace {

// Set while an in or out instruction of ours runs: an exception then means that Windows does
// not let this process touch the port (EXCEPTION_PRIV_INSTRUCTION; another code under emulation).
volatile bool port_instruction_running = false;

// The port helper, where the system needs one (the NT family) and it is ready.
PortIoHelper helper;
bool through_helper = false;
// What was found of the helper, for the line that says what to do when direct access faults.
enum class HelperNeed : std::uint8_t { none, missing, driver_closed };
HelperNeed helper_need = HelperNeed::none;
std::uint16_t port_base = 0;

void tell(const RefusalLine& line) { write_standard_error(line.view()); }

// The report as the driver defines it; then, where Windows needs the helper, what to do.
[[noreturn]] void end_with_privilege_report() {
    static OutputLine out;
    write_failure_report(port_access_refused(), program_name(), out);
    write_standard_output(out.view());
    RefusalLine line;
    if (helper_need == HelperNeed::missing) {
        describe_missing_helper(program_name(), port_base, "the program", line);
    } else if (helper_need == HelperNeed::driver_closed) {
        describe_closed_helper_driver(program_name(), port_base, line);
    }
    tell(line);
    ExitProcess(1);
}

LONG CALLBACK on_exception(EXCEPTION_POINTERS*) {
    if (!port_instruction_running) return EXCEPTION_CONTINUE_SEARCH;
    end_with_privilege_report();
}

// The port's mutex, held until the process ends (its handle stays open); a run that ended
// without letting go leaves it abandoned, which the next run takes as its own.
bool take_turn(std::uint16_t base) {
    MutexName name;
    name_port_mutex(base, name);
    HANDLE mutex = open_port_mutex(name, false);
    RefusalLine line;
    if (mutex == nullptr) {
        // Never drive a shared port without taking turns.
        describe_unusable_mutex(program_name(), base, name, line);
        tell(line);
        return false;
    }
    switch (WaitForSingleObject(mutex, port_wait_milliseconds)) {
        case WAIT_OBJECT_0:
        case WAIT_ABANDONED: return true;
        default:
            describe_busy_port(program_name(), base, port_wait_milliseconds, line);
            tell(line);
            return false;
    }
}

}  // namespace

// Windows has no call that grants port access. On the NT family the registers are reached
// through the port helper where it is ready; otherwise (and on Windows 95, 98 and ME) directly,
// and the first access either works (another driver may have opened the port to programs) or
// raises an exception, which the handler turns into the report.
// Asked once, at the very start of the program; the run's own start-up gets the same answer.
bool HardwarePort::request_access(std::uint16_t base, std::uint16_t) {
    static const bool granted = [&] {
        if (!take_turn(base)) return false;
        port_base = base;
        if (windows_nt_family()) {
            switch (helper.load()) {
                case PortIoHelper::Found::ready: through_helper = true; return true;
                case PortIoHelper::Found::missing: helper_need = HelperNeed::missing; break;
                case PortIoHelper::Found::driver_closed: helper_need = HelperNeed::driver_closed; break;
            }
        }
        AddVectoredExceptionHandler(1, &on_exception);
        return true;
    }();
    return granted;
}

std::uint8_t HardwarePort::read(std::uint16_t port) {
    if (through_helper) return helper.read(port);
    port_instruction_running = true;
    const std::uint8_t value = in_instruction(port);
    port_instruction_running = false;
    return value;
}

void HardwarePort::write(std::uint16_t port, std::uint8_t value) {
    if (through_helper) {
        helper.write(port, value);
        return;
    }
    port_instruction_running = true;
    out_instruction(port, value);
    port_instruction_running = false;
}

bool HardwarePort::lost() const { return false; }

}  // namespace voka
