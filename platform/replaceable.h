#pragma once
// A replacement for one of the system's services, behind an atomic pointer, which tests set.

#include <atomic>
#include <utility>

namespace platform {

// Reading it takes no lock. Replacing it frees the function before, so it is replaced only while no
// other thread calls through it (tests set it up before use).
template <typename Function>
class Replaceable {
  public:
    constexpr Replaceable() = default;
    Replaceable(const Replaceable&) = delete;
    Replaceable& operator=(const Replaceable&) = delete;
    ~Replaceable() { delete current_.load(); }

    // Null while the system's own service is in place.
    const Function* Get() const { return current_.load(std::memory_order_acquire); }

    // An empty function puts the system's back; the one before is returned.
    Function Replace(Function replacement) {
        Function* fresh = replacement ? new Function(std::move(replacement)) : nullptr;
        Function* old = current_.exchange(fresh, std::memory_order_acq_rel);
        Function previous = old ? std::move(*old) : Function{};
        delete old;
        return previous;
    }

  private:
    std::atomic<Function*> current_{nullptr};
};

}  // namespace platform
