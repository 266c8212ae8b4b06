#pragma once
// Every POSIX call goes through here: retried while a signal interrupts it, a bounded number of
// times, and its result taken together with the errno it set, before other code can change it.

#include <cerrno>

namespace platform::posix {

// After this many interrupted attempts in a row the call gives up with EINTR: a storm of
// signals cannot hold a thread here for ever.
constexpr int kInterruptedAttempts = 100;

// What a call that reports failure as -1 returned, and the errno it left then (0 on success).
template <typename Value>
struct [[nodiscard]] CallResult {
    Value value;
    int error;

    bool Failed() const { return value == Value(-1); }
};

template <typename Call>
[[nodiscard]] auto RetryOnInterrupt(Call call) -> CallResult<decltype(call())> {
    for (int attempt = 1;; ++attempt) {
        const auto value = call();
        if (value != -1) return {value, 0};
        const int error = errno;
        if (error != EINTR || attempt == kInterruptedAttempts) return {value, error};
    }
}

}  // namespace platform::posix
