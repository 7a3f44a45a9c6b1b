/*
 * Keeps the advice of each thread's last failure. Both setters clear it before filling it, so
 * nothing from an earlier failure lingers. Each answers the error code it records, so a caller can
 * return the call's result directly.
 */
#include "library/advice.h"

#include "kodrun_voka.h"

namespace voka {
namespace {

thread_local AdviceText last_advice;

}  // namespace

const AdviceText& thread_advice() { return last_advice; }

int advise_from_port(const SharedPort& port, int error) {
    last_advice = {};
    port.advise(last_advice);
    return error;
}

int refuse_argument(std::string_view problem) {
    last_advice = {};
    last_advice.append(problem);
    return VOKA_E_ARGUMENT;
}

}  // namespace voka
