#pragma once
// Time gates on the wrapping 32-bit millisecond tick.

#include <cstdint>

namespace platform {

// True when more than `interval` ms lie between `last` and `now`, taking their difference as a
// signed 32-bit number so a wrap between the two is harmless. Before any event (`happened` false)
// `last` stands at 0 and the tick may already be at 2^31 or beyond, where the signed difference
// would be negative for weeks; there the plain count since 0 decides.
inline bool IntervalElapsed(std::uint32_t now, std::uint32_t last, bool happened,
                            std::int32_t interval) {
    if (!happened) return now > static_cast<std::uint32_t>(interval);
    return static_cast<std::int32_t>(now - last) > interval;
}

}  // namespace platform
