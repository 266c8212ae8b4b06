#include <windows.h>

#include "apps/common/stop_request.h"

namespace apps {
namespace {

std::atomic<bool> g_stop_requested{false};

// Ctrl-C, Ctrl-Break and the console being closed: the console's counterparts of SIGINT and SIGTERM.
BOOL WINAPI OnConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
    g_stop_requested.store(true);
    return TRUE;
}

}  // namespace

const std::atomic<bool>& StopRequestedOnSignal() {
    static const bool installed = [] {
        ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
        return true;
    }();
    (void)installed;
    return g_stop_requested;
}

// No hang-up or broken-pipe signal here: the console events are all there is.
const std::atomic<bool>& StopRequestedOnSignalOrHangUp() { return StopRequestedOnSignal(); }

}  // namespace apps
