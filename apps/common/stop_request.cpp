#include "apps/common/stop_request.h"

#include <csignal>

namespace apps {
namespace {

std::atomic<bool> g_stop_requested{false};

void OnStopSignal(int) { g_stop_requested.store(true); }

}  // namespace

const std::atomic<bool>& StopRequestedOnSignal() {
    static const bool installed = [] {
        struct sigaction action {};
        action.sa_handler = OnStopSignal;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGINT, &action, nullptr);
        ::sigaction(SIGTERM, &action, nullptr);
        return true;
    }();
    (void)installed;
    return g_stop_requested;
}

}  // namespace apps
