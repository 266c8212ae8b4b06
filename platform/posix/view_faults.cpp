#include "platform/posix/view_faults.h"

#include <signal.h>
#include <sys/mman.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <new>

#include "platform/posix/system_call.h"

namespace platform::posix {

// Everything the handler reads is a lock-free atomic or written before it is published.
struct FaultingView {
    std::atomic<bool> taken{false};
    std::atomic<std::uintptr_t> start{0};  // 0: not published
    std::atomic<std::size_t> length{0};
    std::atomic<int> protection{PROT_NONE};
    std::atomic<bool> faulted{false};
};

namespace {

static_assert(std::atomic<std::uintptr_t>::is_always_lock_free &&
                  std::atomic<std::size_t>::is_always_lock_free &&
                  std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "the signal handler reads these");

// The views live in chunks of a fixed size, chained one after another. A chunk is allocated
// outside the handler, published whole by a release store, and never freed (the handler may be
// walking it at any moment); a freed view is taken again before a new chunk is made.
constexpr std::size_t kViewsPerChunk = 64;

struct ViewChunk {
    std::array<FaultingView, kViewsPerChunk> views;
    std::atomic<ViewChunk*> next{nullptr};
};

// Static, so the first views need no allocation.
ViewChunk g_first_chunk;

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

FaultingView* ClaimFreeView() {
    for (ViewChunk* chunk = &g_first_chunk; chunk;
         chunk = chunk->next.load(std::memory_order_acquire)) {
        for (FaultingView& view : chunk->views) {
            bool expected = false;
            if (view.taken.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) {
                return &view;
            }
        }
    }
    return nullptr;
}

// Hangs a new chunk at the end of the chain; false when there is no memory for it.
bool AppendChunk() {
    auto* fresh = new (std::nothrow) ViewChunk;
    if (!fresh) return false;
    ViewChunk* tail = &g_first_chunk;
    for (;;) {
        ViewChunk* expected = nullptr;
        if (tail->next.compare_exchange_weak(expected, fresh, std::memory_order_release,
                                             std::memory_order_acquire)) {
            return true;
        }
        if (expected) tail = expected;
    }
}

bool AnswerWithZeros(std::uintptr_t address) {
    for (ViewChunk* chunk = &g_first_chunk; chunk;
         chunk = chunk->next.load(std::memory_order_acquire)) {
        for (FaultingView& view : chunk->views) {
            const std::uintptr_t start = view.start.load(std::memory_order_acquire);
            if (start == 0) continue;
            const std::size_t length = view.length.load(std::memory_order_relaxed);
            if (address - start >= length) continue;
            // mmap reports failure as MAP_FAILED and is never interrupted: called directly.
            void* replaced = ::mmap(reinterpret_cast<void*>(start), length,
                                    view.protection.load(std::memory_order_relaxed),
                                    MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (replaced == MAP_FAILED) return false;
            view.faulted.store(true, std::memory_order_release);
            return true;
        }
    }
    return false;
}

// The faults this process's threads are passing on right now, one entry per thread, so that the
// same fault coming back to us through a handler that passes on to ours is recognised. A thread
// is known by the address of its errno, which is its own and which a signal handler may take.
struct ForwardedFault {
    std::atomic<std::uintptr_t> thread{0};  // 0: free
    std::atomic<int> code{0};
    std::atomic<std::uintptr_t> address{0};
};
// Faults passed on at the same moment by more threads than this are passed on unmarked: a
// handler that sends one back then recurses until the stack ends the process.
constexpr std::size_t kForwardingThreads = 64;
std::array<ForwardedFault, kForwardingThreads> g_forwarded;

std::uintptr_t ThisThread() { return reinterpret_cast<std::uintptr_t>(&errno); }

// A sent signal carries no address; its sender stands in.
std::uintptr_t FaultAddress(const siginfo_t& info) {
    return info.si_code > 0 ? reinterpret_cast<std::uintptr_t>(info.si_addr)
                            : static_cast<std::uintptr_t>(info.si_pid);
}

ForwardedFault* EntryOfThisThread() {
    const std::uintptr_t thread = ThisThread();
    for (ForwardedFault& entry : g_forwarded) {
        if (entry.thread.load(std::memory_order_acquire) == thread) return &entry;
    }
    return nullptr;
}

bool ComesBack(const siginfo_t& info) {
    const ForwardedFault* entry = EntryOfThisThread();
    return entry && entry->code.load(std::memory_order_relaxed) == info.si_code &&
           entry->address.load(std::memory_order_relaxed) == FaultAddress(info);
}

// Marks this thread as passing a fault on while it lives. A handler passed to that jumps out
// instead of returning leaves the entry behind: the same fault, at the same address, on the same
// thread then takes the default action; any other fault takes the entry over.
class ForwardingMark {
public:
    explicit ForwardingMark(const siginfo_t& info) {
        entry_ = EntryOfThisThread();
        if (entry_) {
            // A fault passed on while handling another: the outer one is put back afterwards.
            saved_code_ = entry_->code.load(std::memory_order_relaxed);
            saved_address_ = entry_->address.load(std::memory_order_relaxed);
            restore_ = true;
        } else {
            for (ForwardedFault& entry : g_forwarded) {
                std::uintptr_t expected = 0;
                if (entry.thread.compare_exchange_strong(expected, ThisThread(),
                                                         std::memory_order_acq_rel)) {
                    entry_ = &entry;
                    break;
                }
            }
            if (!entry_) return;
        }
        entry_->code.store(info.si_code, std::memory_order_relaxed);
        entry_->address.store(FaultAddress(info), std::memory_order_relaxed);
    }
    ~ForwardingMark() {
        if (!entry_) return;
        if (restore_) {
            entry_->code.store(saved_code_, std::memory_order_relaxed);
            entry_->address.store(saved_address_, std::memory_order_relaxed);
        } else {
            entry_->thread.store(0, std::memory_order_release);
        }
    }
    ForwardingMark(const ForwardingMark&) = delete;
    ForwardingMark& operator=(const ForwardingMark&) = delete;

private:
    ForwardedFault* entry_ = nullptr;
    bool restore_ = false;
    int saved_code_ = 0;
    std::uintptr_t saved_address_ = 0;
};

// What the process would do with no handler at all: end by this very signal. Once the handlers
// return, a fault happens again and a signal raised here (blocked until then) is delivered.
void TakeDefaultAction(const siginfo_t& info) {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    SetBusErrorAction(fallback);
    if (info.si_code <= 0) ::raise(SIGBUS);
}

void ForwardToPrevious(int signal, siginfo_t* info, void* context) {
    const struct sigaction& previous = g_previous_actions[static_cast<std::size_t>(
        g_previous_index.load(std::memory_order_acquire))];
    if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction) {
        const ForwardingMark mark(*info);
        previous.sa_sigaction(signal, info, context);
        return;
    }
    if ((previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler != SIG_DFL &&
        previous.sa_handler != SIG_IGN) {
        const ForwardingMark mark(*info);
        previous.sa_handler(signal);
        return;
    }
    // An ignored fault would only repeat for ever: the default action it is.
    TakeDefaultAction(*info);
}

void OnBusError(int signal, siginfo_t* info, void* context) {
    const int saved_errno = errno;
    if (info->si_code > 0 && AnswerWithZeros(reinterpret_cast<std::uintptr_t>(info->si_addr))) {
        // Answered: the access completes on zeros.
    } else if (ComesBack(*info)) {
        TakeDefaultAction(*info);  // nobody along the chain owns it
    } else {
        ForwardToPrevious(signal, info, context);
    }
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
        SetBusErrorAction(g_previous_actions[static_cast<std::size_t>(
            g_previous_index.load(std::memory_order_acquire))]);
    }
    g_installing.store(false, std::memory_order_release);
}

FaultingView* RegisterFaultingView(void* address, std::size_t length, int protection) {
    EnsureFaultHandler();
    FaultingView* view = ClaimFreeView();
    while (!view) {
        if (!AppendChunk()) return nullptr;
        view = ClaimFreeView();
    }
    view->length.store(length, std::memory_order_relaxed);
    view->protection.store(protection, std::memory_order_relaxed);
    view->faulted.store(false, std::memory_order_relaxed);
    view->start.store(reinterpret_cast<std::uintptr_t>(address), std::memory_order_release);
    return view;
}

void UnregisterFaultingView(FaultingView* view) {
    if (!view) return;
    view->start.store(0, std::memory_order_release);
    view->taken.store(false, std::memory_order_release);
}

bool TakeViewFault(FaultingView* view) {
    return view && view->faulted.exchange(false, std::memory_order_acq_rel);
}

}  // namespace platform::posix
