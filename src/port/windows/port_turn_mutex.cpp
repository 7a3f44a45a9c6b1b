/*
 * Names and opens the per-port mutex that runs take turns through. The name is a fixed global
 * prefix followed by the base as four hex digits. The opener creates the mutex with a null DACL,
 * or opens the existing one.
 */
#include "port/windows/port_turn_mutex.h"

#include <windows.h>

#include "support/hex_digits.h"

namespace voka {

void name_port_mutex(std::uint16_t base, MutexName& name) {
    name.append("Global\\kodrun_voka_");
    append_hex(name, base, 4);
    name.append('\0');
}

// Built by hand: the programs import nothing but KERNEL32 and msvcrt.
void* open_port_mutex(const MutexName& name, bool to_release) {
    SECURITY_DESCRIPTOR open_to_all{};
    open_to_all.Revision = SECURITY_DESCRIPTOR_REVISION;
    open_to_all.Control = SE_DACL_PRESENT;
    SECURITY_ATTRIBUTES attributes{sizeof attributes, &open_to_all, FALSE};
    HANDLE mutex = CreateMutexA(&attributes, FALSE, name.data());
    // Creation can fail on a mutex another user's run made, so it is opened instead, asking only
    // for the rights this holder needs.
    if (mutex == nullptr) mutex = OpenMutexA(to_release ? SYNCHRONIZE | MUTEX_MODIFY_STATE : SYNCHRONIZE, FALSE, name.data());
    return mutex;
}

}  // namespace voka
