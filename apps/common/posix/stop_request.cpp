#include <csignal>

#include "apps/common/stop_request.h"

namespace apps {
namespace {

std::atomic<bool> g_stop_requested{false};

void OnStopSignal(int) { g_stop_requested.store(true); }
// A write to a closed pipe or socket then fails with EPIPE, which the writer handles. A handler
// rather than SIG_IGN: an ignored signal stays ignored in the programs this one starts.
void OnBrokenPipe(int) {}

}  // namespace

const std::atomic<bool>& StopRequestedOnSignal() {
    static const bool installed = [] {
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
        return true;
    }();
    (void)installed;
    return g_stop_requested;
}

const std::atomic<bool>& StopRequestedOnSignalOrHangUp() {
    static const bool installed = [] {
        static_cast<void>(StopRequestedOnSignal());
        struct sigaction action {};
        action.sa_handler = OnStopSignal;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGHUP, &action, nullptr);
        action.sa_handler = SIG_IGN;
        ::sigaction(SIGPIPE, &action, nullptr);
        return true;
    }();
    (void)installed;
    return g_stop_requested;
}

}  // namespace apps
