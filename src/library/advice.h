#pragma once

#include <string_view>

#include "library/shared_port.h"

namespace voka {

// The advice of the calling thread's last failure, which voka_advice hands out: each thread has
// its own, so that a failure on one box never overwrites what another thread is about to show.
const AdviceText& thread_advice();

// The port's own words on why `error` happened become the thread's advice; answers `error`.
int advise_from_port(const SharedPort& port, int error);

// `problem` (what is wrong with an argument) becomes the thread's advice; answers VOKA_E_ARGUMENT.
int refuse_argument(std::string_view problem);

}  // namespace voka
