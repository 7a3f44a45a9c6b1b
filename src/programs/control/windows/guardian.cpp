#include "guardian.h"

namespace voka {

// Windows has no fork: the controller runs without one (see README).
bool Guardian::start(const std::string&, const ControlRules&) { return false; }
void Guardian::beat() {}
void Guardian::dismiss() {}

}  // namespace voka
