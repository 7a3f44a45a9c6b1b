#include "stop_requests.h"

#include <windows.h>

namespace voka {

namespace {

void (*stop_handler)() = nullptr;

// Called on a thread of its own. Ctrl-C and Ctrl-Break are answered as handled, and the
// recording ends as it would on SIGINT. A console closing, a log-off or a shutdown ends the
// process when this returns: it waits instead (Windows allows a few seconds), so that the
// recording is completed and closed first, and the process ends when the recorder returns.
BOOL WINAPI on_console_event(DWORD event) {
    stop_handler();
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) Sleep(INFINITE);
    return TRUE;
}

}  // namespace

void stop_on_requests(void (*stop)()) {
    stop_handler = stop;
    SetConsoleCtrlHandler(&on_console_event, TRUE);
}

void wake_sampling_thread() {}

}  // namespace voka
