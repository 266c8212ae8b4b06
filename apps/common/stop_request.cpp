#include "apps/common/stop_request.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#endif

namespace apps {
namespace {

std::atomic<bool> g_stop_requested{false};

#ifdef _WIN32
// Ctrl-C, Ctrl-Break and the console being closed: the console's counterparts of SIGINT and SIGTERM.
BOOL WINAPI OnConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
    g_stop_requested.store(true);
    return TRUE;
}
#else
void OnStopSignal(int) { g_stop_requested.store(true); }
// A write to a closed pipe or socket then fails with EPIPE, which the writer handles. A handler
// rather than SIG_IGN: an ignored signal stays ignored in the programs this one starts.
void OnBrokenPipe(int) {}
#endif

}  // namespace

const std::atomic<bool>& StopRequestedOnSignal() {
    static const bool installed = [] {
#ifdef _WIN32
        ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
#else
        struct sigaction action {};
        action.sa_handler = OnStopSignal;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGINT, &action, nullptr);
        ::sigaction(SIGTERM, &action, nullptr);
        ::sigaction(SIGHUP, &action, nullptr);
        struct sigaction broken_pipe {};
        broken_pipe.sa_handler = OnBrokenPipe;
        broken_pipe.sa_flags = SA_RESTART;
        sigemptyset(&broken_pipe.sa_mask);
        ::sigaction(SIGPIPE, &broken_pipe, nullptr);
#endif
        return true;
    }();
    (void)installed;
    return g_stop_requested;
}

const std::atomic<bool>& StopRequestedOnSignalOrHangUp() {
    static const bool installed = [] {
        static_cast<void>(StopRequestedOnSignal());
#ifndef _WIN32
        struct sigaction action {};
        action.sa_handler = OnStopSignal;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGHUP, &action, nullptr);
        action.sa_handler = SIG_IGN;
        ::sigaction(SIGPIPE, &action, nullptr);
#endif
        return true;
    }();
    (void)installed;
    return g_stop_requested;
}

}  // namespace apps
