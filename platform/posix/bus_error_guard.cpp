#include <csetjmp>
#include <csignal>

#include <atomic>
#include <mutex>

#include "platform/shared_block.h"

namespace platform {
namespace {

thread_local sigjmp_buf* t_active_guard = nullptr;
struct sigaction g_previous_action {};
std::atomic<bool> g_installed{false};
std::mutex g_install_mutex;

void OnBusError(int /*signal*/, siginfo_t* /*info*/, void* /*context*/) {
    if (sigjmp_buf* guard = t_active_guard) siglongjmp(*guard, 1);
    // Not a guarded read: hand the signal back to whoever had it; the faulting access repeats.
    ::sigaction(SIGBUS, &g_previous_action, nullptr);
    g_installed.store(false);
}

void InstallHandler() {
    if (g_installed.load()) return;
    std::lock_guard lock(g_install_mutex);
    if (g_installed.load()) return;
    struct sigaction action {};
    action.sa_sigaction = OnBusError;
    // SA_NODEFER: the jump leaves the handler, so SIGBUS must not stay blocked afterwards.
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    if (::sigaction(SIGBUS, &action, &g_previous_action) == 0) g_installed.store(true);
}

}  // namespace

bool RunGuardedAgainstBusError(void (*body)(void* context), void* context) {
    InstallHandler();
    sigjmp_buf guard;
    sigjmp_buf* const outer = t_active_guard;
    if (sigsetjmp(guard, 0) != 0) {
        t_active_guard = outer;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        return false;
    }
    t_active_guard = &guard;
    // Without these fences the compiler may sink or drop the store that arms the guard.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    body(context);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    t_active_guard = outer;
    return true;
}

}  // namespace platform
