// The replaceable stamp clock, the same on every system.
#include "platform/stamp_clock_seam.h"

#include <utility>

#include "platform/replaceable.h"
#include "platform/stamp_clock.h"

namespace platform {
namespace {

Replaceable<StampClockSource> g_stamp_clock;

}  // namespace

std::int64_t StampClockNow() {
    const StampClockSource* source = g_stamp_clock.Get();
    return source ? (*source)() : SystemStampClockNow();
}

StampClockSource SetStampClock(StampClockSource source) { return g_stamp_clock.Replace(std::move(source)); }

}  // namespace platform
