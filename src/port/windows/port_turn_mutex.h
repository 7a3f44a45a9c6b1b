#pragma once

#include <cstdint>

#include "support/fixed_text.h"

namespace voka {

// Runs on one port take turns through a mutex named after it in the global namespace
// ("Global\kodrun_voka_0378"), so that runs in every logon session meet on it. Its security
// descriptor has no DACL, so that a run of any user may wait for a mutex another user's run
// created. A holder that ends without letting go leaves it abandoned, which the next one takes.
using MutexName = FixedText<64>;

// The mutex's name, NUL-terminated.
void name_port_mutex(std::uint16_t base, MutexName& name);

// A handle to the port's mutex (a HANDLE), or null when it can be neither created nor opened;
// `to_release`: also with the right to let go of it (a holder that ends its turns before it ends).
void* open_port_mutex(const MutexName& name, bool to_release);

}  // namespace voka
