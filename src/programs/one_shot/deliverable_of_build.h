#pragma once

#include "operations/deliverable.h"

#if !defined(VOKA_PORT_BASE) || !defined(VOKA_PORT_NUMBER)
#error "each program is built with its VOKA_PORT_BASE and VOKA_PORT_NUMBER"
#endif

namespace voka {

// The port this program is built for, fixed when it is compiled.
inline constexpr Deliverable deliverable_of_build{VOKA_PORT_NUMBER, VOKA_PORT_BASE};
static_assert(names_a_port(deliverable_of_build), "the identity texts name LPT1: to LPT3:");

}  // namespace voka
