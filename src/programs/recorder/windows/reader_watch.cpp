#include "reader_watch.h"

namespace voka {

// A Windows pipe tells of its reader's departure only to a write (EPIPE), which ends the
// recording just as quietly: nothing to watch here.
struct ReaderWatch::Thread {};

ReaderWatch::ReaderWatch(int, std::function<void()>) {}

ReaderWatch::~ReaderWatch() = default;

bool ReaderWatch::gone() const { return false; }

void ReaderWatch::stop() {}

}  // namespace voka
