// The replaceable clock, the same on every system. Reading the seam takes no lock: the tick is read
// on every host frame.
#include "platform/tick_seam.h"

#include <utility>

#include "platform/replaceable.h"
#include "platform/tick.h"

namespace platform {
namespace {

Replaceable<TickSource> g_tick_source;

}  // namespace

std::uint32_t TickCount() {
    const TickSource* source = g_tick_source.Get();
    return source ? (*source)() : SystemTickCount();
}

TickSource SetTickSource(TickSource source) { return g_tick_source.Replace(std::move(source)); }

}  // namespace platform
