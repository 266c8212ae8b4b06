#include "reader/warning_limiter.h"

#include <limits>

#include "platform/tick.h"

namespace reader {

WarningLimiter::Line WarningLimiter::Occurred() {
    present_ = true;
    const std::uint32_t now = platform::TickCount();
    // The signed difference: a tick that went back, as a wrapped one may seem to, writes nothing.
    const auto since_last = static_cast<std::int32_t>(now - last_line_tick_);
    if (any_line_ && since_last < kIntervalMs) {
        if (repeats_ < std::numeric_limits<std::uint32_t>::max()) ++repeats_;
        return {};
    }
    const Line line{true, repeats_, any_line_ ? static_cast<std::uint32_t>(since_last) / 1000u : 0u};
    any_line_ = true;
    told_ = true;
    last_line_tick_ = now;
    repeats_ = 0;
    return line;
}

bool WarningLimiter::Cleared() {
    if (!present_) return false;
    present_ = false;
    // A problem that comes and goes within the minute after its line is told to clear only once.
    if (!told_) return false;
    told_ = false;
    return true;
}

}  // namespace reader
