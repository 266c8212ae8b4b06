#include "platform/posix/view_faults.h"

#include <signal.h>
#include <sys/mman.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>

#include "platform/posix/system_call.h"

namespace platform::posix {
namespace {

// Everything the handler reads is a lock-free atomic or written before it is published.
struct ViewSlot {
    std::atomic<bool> taken{false};
    std::atomic<std::uintptr_t> start{0};  // 0: not published
    std::atomic<std::size_t> length{0};
    std::atomic<int> protection{PROT_NONE};
    std::atomic<bool> faulted{false};
};

constexpr std::size_t kSlots = 256;
std::array<ViewSlot, kSlots> g_slots;

// The handler that was there before ours, double-buffered so the signal handler never reads one
// that is being written.
std::array<struct sigaction, 2> g_previous_actions{};
std::atomic<int> g_previous_index{0};
std::atomic<bool> g_installing{false};

// The calls below cannot fail for SIGBUS and a valid action.
struct sigaction CurrentBusErrorAction() {
    struct sigaction current {};
    static_cast<void>(RetryOnInterrupt([&] { return ::sigaction(SIGBUS, nullptr, &current); }));
    return current;
}

void SetBusErrorAction(const struct sigaction& action) {
    static_cast<void>(RetryOnInterrupt([&] { return ::sigaction(SIGBUS, &action, nullptr); }));
}

bool AnswerWithZeros(std::uintptr_t address) {
    for (ViewSlot& slot : g_slots) {
        const std::uintptr_t start = slot.start.load(std::memory_order_acquire);
        if (start == 0) continue;
        const std::size_t length = slot.length.load(std::memory_order_relaxed);
        if (address - start >= length) continue;
        // mmap reports failure as MAP_FAILED and is never interrupted: called directly.
        void* replaced = ::mmap(reinterpret_cast<void*>(start), length,
                                slot.protection.load(std::memory_order_relaxed),
                                MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (replaced == MAP_FAILED) return false;
        slot.faulted.store(true, std::memory_order_release);
        return true;
    }
    return false;
}

void ForwardToPrevious(int signal, siginfo_t* info, void* context) {
    const struct sigaction& previous =
        g_previous_actions[static_cast<std::size_t>(g_previous_index.load(std::memory_order_acquire))];
    if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction) {
        previous.sa_sigaction(signal, info, context);
        return;
    }
    if ((previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler != SIG_DFL &&
        previous.sa_handler != SIG_IGN) {
        previous.sa_handler(signal);
        return;
    }
    // The default action (an ignored fault would only repeat for ever): put it back and let the
    // fault happen again, or raise a sent signal again, so the process ends as it would have.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    SetBusErrorAction(fallback);
    if (info->si_code <= 0) ::raise(SIGBUS);
}

void OnBusError(int signal, siginfo_t* info, void* context) {
    const int saved_errno = errno;
    const bool answered =
        info->si_code > 0 && AnswerWithZeros(reinterpret_cast<std::uintptr_t>(info->si_addr));
    if (!answered) ForwardToPrevious(signal, info, context);
    errno = saved_errno;
}

bool HandlerIsOurs(const struct sigaction& action) {
    return (action.sa_flags & SA_SIGINFO) != 0 && action.sa_sigaction == OnBusError;
}

}  // namespace

void EnsureFaultHandler() {
    // Another thread installing right now does the same work.
    if (g_installing.exchange(true, std::memory_order_acquire)) return;
    const struct sigaction current = CurrentBusErrorAction();
    if (!HandlerIsOurs(current)) {
        const int next = 1 - g_previous_index.load(std::memory_order_relaxed);
        g_previous_actions[static_cast<std::size_t>(next)] = current;
        g_previous_index.store(next, std::memory_order_release);
        struct sigaction ours {};
        ours.sa_sigaction = OnBusError;
        ours.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
        sigemptyset(&ours.sa_mask);
        SetBusErrorAction(ours);
    }
    g_installing.store(false, std::memory_order_release);
}

void RemoveFaultHandler() {
    if (g_installing.exchange(true, std::memory_order_acquire)) return;
    if (HandlerIsOurs(CurrentBusErrorAction())) {
        SetBusErrorAction(g_previous_actions[static_cast<std::size_t>(g_previous_index.load(std::memory_order_acquire))]);
    }
    g_installing.store(false, std::memory_order_release);
}

int RegisterFaultingView(void* address, std::size_t length, int protection) {
    EnsureFaultHandler();
    for (std::size_t i = 0; i < kSlots; ++i) {
        ViewSlot& slot = g_slots[i];
        bool expected = false;
        if (!slot.taken.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) continue;
        slot.length.store(length, std::memory_order_relaxed);
        slot.protection.store(protection, std::memory_order_relaxed);
        slot.faulted.store(false, std::memory_order_relaxed);
        slot.start.store(reinterpret_cast<std::uintptr_t>(address), std::memory_order_release);
        return static_cast<int>(i);
    }
    return -1;
}

void UnregisterFaultingView(int slot) {
    if (slot < 0) return;
    ViewSlot& view = g_slots[static_cast<std::size_t>(slot)];
    view.start.store(0, std::memory_order_release);
    view.taken.store(false, std::memory_order_release);
}

bool TakeViewFault(int slot) {
    if (slot < 0) return false;
    return g_slots[static_cast<std::size_t>(slot)].faulted.exchange(false, std::memory_order_acq_rel);
}

}  // namespace platform::posix
