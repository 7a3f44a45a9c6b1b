#include "library/schedule_run.h"

#include <cstddef>

#include "kodrun_voka.h"
#include "library/sample_queue.h"
#include "library/schedule.h"

namespace voka {

int run_schedule(Schedule& schedule, SampleQueue& queue) {
    for (;;) {
        voka_sample sample{};
        std::size_t taken = 0;
        const int code = schedule.take(&sample, 1, &taken);
        if (taken != 0) queue.push(sample, schedule.missed());
        // A signal the caller handles cut a wait short: the next slot is still due.
        if (code == VOKA_E_INTERRUPTED && !schedule.stop_asked()) continue;
        // Nothing handed out and the end reached (a take that only watched for a trigger, a tenth
        // of a second, hands out nothing either).
        const bool ended = code == VOKA_OK && taken == 0 && schedule.ended();
        if (code != VOKA_OK || ended) {
            queue.finish(code);
            return code;
        }
    }
}

}  // namespace voka
