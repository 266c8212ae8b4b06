// A library of another party that takes SIGBUS for itself, passing no fault on: from a thread of
// its own it installs its handler, and again every so often, as libraries that (re)arm their
// crash handlers do. Its handler ends the process with a status the test knows.
//
// A handler installed in the middle of an access of a view takes that access's fault whatever the
// reader checked before it; the test holds the library off while it polls, so that the library's
// timing falls anywhere else.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace {

std::atomic<int> g_exit_status{0};
std::mutex g_hold;

void EndProcess(int) {
    ::_exit(g_exit_status.load());
}

void Install() {
    struct sigaction own {};
    own.sa_handler = EndProcess;
    sigemptyset(&own.sa_mask);
    ::sigaction(SIGBUS, &own, nullptr);
}

}  // namespace

// Installs the handler now and then every `every_ms` from the library's thread, which goes on
// until the process ends.
extern "C" __attribute__((visibility("default"))) void quillet_test_take_bus_errors(
    int every_ms, int exit_status) {
    g_exit_status = exit_status;
    Install();
    std::thread([every_ms] {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(every_ms));
            const std::lock_guard hold(g_hold);
            Install();
        }
    }).detach();
}

// Keeps the library's thread from installing until released.
extern "C" __attribute__((visibility("default"))) void quillet_test_hold_bus_handler() {
    g_hold.lock();
}
extern "C" __attribute__((visibility("default"))) void quillet_test_release_bus_handler() {
    g_hold.unlock();
}
