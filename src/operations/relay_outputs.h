#pragma once

#include <cstdint>
#include <string_view>

#include "interface/box.h"

namespace voka {

// Relays A to D are indexes 0 to 3. Switching one drives the other three off: the relay bits
// are always rewritten from the states commanded on this box.
std::int32_t sb(Box& box, std::int32_t index, std::int32_t value);
std::string_view nsb(std::int32_t index);
// The state last commanded for the relay on this box (the relay itself is not read back).
std::int32_t rsb(Box& box, std::int32_t index);

}  // namespace voka
