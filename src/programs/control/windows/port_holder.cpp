#include "port_holder.h"

namespace voka {

// A named mutex does not say who owns it.
std::optional<PortHolder> port_holder(const voka_box*) { return std::nullopt; }

}  // namespace voka
