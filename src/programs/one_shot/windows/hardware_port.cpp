#include "programs/one_shot/hardware_port.h"

#include <windows.h>

#include "frontend/failure_report.h"
#include "support/fixed_text.h"
#include "support/hex_digits.h"
#include "support/port_wait.h"
#include "support/seconds_text.h"
#include "frontend/run_driver.h"
#include "port/windows/port_io_helper.h"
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

void tell_refusal(std::uint16_t base, std::string_view why, std::string_view name = {});

// The report as the driver defines it; then, where Windows needs the helper, what to do.
[[noreturn]] void end_with_privilege_report() {
    static OutputLine out;
    write_failure_report(port_access_refused(), program_name(), out);
    write_standard_output(out.view());
    if (helper_need == HelperNeed::missing) {
        FixedText<256> why;
        why.append("Windows lets a program reach it only through a port-I/O helper: put ");
        why.append(PortIoHelper::dll_name);
        why.append(" beside the program and run the program once as administrator, so that the helper installs its driver");
        tell_refusal(port_base, why.view());
    } else if (helper_need == HelperNeed::driver_closed) {
        FixedText<256> why;
        why.append("the driver of the port-I/O helper ");
        why.append(PortIoHelper::dll_name);
        why.append(" is not running: run the program once as administrator, so that the helper installs it");
        tell_refusal(port_base, why.view());
    }
    ExitProcess(1);
}

LONG CALLBACK on_exception(EXCEPTION_POINTERS*) {
    if (!port_instruction_running) return EXCEPTION_CONTINUE_SEARCH;
    end_with_privilege_report();
}

void tell_refusal(std::uint16_t base, std::string_view why, std::string_view name) {
    FixedText<512> line;
    line.append(program_name());
    line.append(": no access to the parallel port at 0x");
    append_hex(line, base, 3);
    line.append(": ");
    line.append(why);
    line.append(name);
    line.append('\n');
    write_standard_error(line.view());
}

// Runs on one port take turns through a mutex named after it in the global namespace, so that
// runs in every logon session meet on it. Its security descriptor has no DACL, so that a run of
// any user may wait for a mutex another user's run created (built by hand: the programs import
// nothing but KERNEL32 and msvcrt). The handle stays open, and the mutex held, until the
// process ends; a run that ended without letting go leaves it abandoned, which the next run
// takes as its own.
bool take_turn(std::uint16_t base) {
    FixedText<64> name;
    name.append("Global\\kodrun_voka_");
    append_hex(name, base, 4);
    name.append('\0');
    SECURITY_DESCRIPTOR open_to_all{};
    open_to_all.Revision = SECURITY_DESCRIPTOR_REVISION;
    open_to_all.Control = SE_DACL_PRESENT;
    SECURITY_ATTRIBUTES attributes{sizeof attributes, &open_to_all, FALSE};
    HANDLE mutex = CreateMutexA(&attributes, FALSE, name.data());
    if (mutex == nullptr) mutex = OpenMutexA(SYNCHRONIZE, FALSE, name.data());
    if (mutex == nullptr) {
        // Never drive a shared port without taking turns.
        tell_refusal(base, "cannot use the mutex ", name.view().substr(0, name.size() - 1));
        return false;
    }
    switch (WaitForSingleObject(mutex, port_wait_milliseconds)) {
        case WAIT_OBJECT_0:
        case WAIT_ABANDONED: return true;
        default: {
            FixedText<96> why;
            why.append("the port is busy: another run of this driver held it for more than ");
            append_seconds(why, port_wait_milliseconds);
            why.append(" seconds");
            tell_refusal(base, why.view());
            return false;
        }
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
    std::uint8_t value;
    port_instruction_running = true;
    asm volatile("inb %w1, %b0" : "=a"(value) : "Nd"(port) : "memory");
    port_instruction_running = false;
    return value;
}

void HardwarePort::write(std::uint16_t port, std::uint8_t value) {
    if (through_helper) {
        helper.write(port, value);
        return;
    }
    port_instruction_running = true;
    asm volatile("outb %b0, %w1" : : "a"(value), "Nd"(port) : "memory");
    port_instruction_running = false;
}

bool HardwarePort::lost() const { return false; }

}  // namespace voka
