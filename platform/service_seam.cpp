// The replaceable clock and program starter, the same on every system. Reading the seam takes no
// lock: the tick is read on every host frame.
#include <atomic>
#include <utility>

#include "platform/platform.h"
#include "platform/service_seam.h"

namespace platform {
namespace {

// A replacement function behind an atomic pointer. Replacing it frees the one before, so it is
// replaced only while no other thread calls through it (tests set it up before use).
template <typename Function>
class Replaceable {
public:
    constexpr Replaceable() = default;
    Replaceable(const Replaceable&) = delete;
    Replaceable& operator=(const Replaceable&) = delete;
    ~Replaceable() { delete current_.load(); }

    const Function* Get() const { return current_.load(std::memory_order_acquire); }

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

Replaceable<TickSource> g_tick_source;
Replaceable<ProgramStarter> g_program_starter;

}  // namespace

std::uint32_t TickCount() {
    const TickSource* source = g_tick_source.Get();
    return source ? (*source)() : SystemTickCount();
}

ProgramStart StartProgram(const char* path, const char* parameters) {
    const ProgramStarter* starter = g_program_starter.Get();
    return starter ? (*starter)(path, parameters) : SystemStartProgram(path, parameters);
}

TickSource SetTickSource(TickSource source) { return g_tick_source.Replace(std::move(source)); }

ProgramStarter SetProgramStarter(ProgramStarter starter) {
    return g_program_starter.Replace(std::move(starter));
}

}  // namespace platform
