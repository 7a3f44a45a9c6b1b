#pragma once

#include <string_view>

#include "operations/deliverable.h"

namespace voka {

// The driver's name and port, e.g. "VOKA en LPT1:".
std::string_view titre(const Deliverable& deliverable);
// The description, the credit and the release date.
std::string_view detail(const Deliverable& deliverable);

}  // namespace voka
