#pragma once

namespace voka {

class Schedule;
class SampleQueue;

// Takes the schedule's samples one by one into `queue` until its end, a stop or a failure, in the
// calling thread, which waits for nothing else meanwhile; a signal of the caller's does not end
// it. Answers VOKA_OK at the end, VOKA_E_INTERRUPTED after a stop, else the failure's code (the
// samples taken before it are in the queue), which the queue keeps too.
int run_schedule(Schedule& schedule, SampleQueue& queue);

}  // namespace voka
