/*
 * Composes the Windows refusal lines. Each starts with begin_refusal_line's lead for the program
 * and the port base, then adds the reason and what to do. It ends with a newline only when a
 * program's name was given, so a library caller gets the advice without one.
 */
#include "port/windows/refusal_text.h"

#include "port/windows/port_io_helper.h"
#include "port/refusal_line.h"
#include "support/seconds_text.h"

namespace voka {
namespace {

void end_line(std::string_view program, RefusalLine& line) {
    if (!program.empty()) line.append('\n');
}

}  // namespace

void describe_missing_helper(std::string_view program, std::uint16_t base, std::string_view beside, RefusalLine& line) {
    begin_refusal_line(program, base, line);
    line.append("Windows lets a program reach it only through a port-I/O helper: put ");
    // dll_name is fixed at compile time by pointer size, so the advice names the DLL matching this
    // build's bitness.
    line.append(PortIoHelper::dll_name);
    line.append(" beside ");
    line.append(beside);
    line.append(" and run the program once as administrator, so that the helper installs its driver");
    end_line(program, line);
}

void describe_closed_helper_driver(std::string_view program, std::uint16_t base, RefusalLine& line) {
    begin_refusal_line(program, base, line);
    line.append("the driver of the port-I/O helper ");
    line.append(PortIoHelper::dll_name);
    line.append(" is not running: run the program once as administrator, so that the helper installs it");
    end_line(program, line);
}

void describe_busy_port(std::string_view program, std::uint16_t base, unsigned wait_milliseconds, RefusalLine& line) {
    begin_refusal_line(program, base, line);
    line.append("the port is busy: another run of this driver held it for more than ");
    append_seconds(line, wait_milliseconds);
    line.append(" seconds");
    end_line(program, line);
}

void describe_unusable_mutex(std::string_view program, std::uint16_t base, const MutexName& name, RefusalLine& line) {
    begin_refusal_line(program, base, line);
    line.append("cannot use the mutex ");
    // size() - 1 leaves out the NUL that name_port_mutex puts at the end, so the terminator never
    // lands inside the text.
    line.append(name.view().substr(0, name.size() - 1));
    end_line(program, line);
}

}  // namespace voka
