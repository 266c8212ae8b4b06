#pragma once
// The seam behind the stamp clock, which tests replace, and the system's own clock behind it.

#include <cstdint>
#include <functional>

namespace platform {

// The setter returns the previous replacement; an empty function restores the system's clock.
// Replace it only while no other thread reads the clock.
using StampClockSource = std::function<std::int64_t()>;
StampClockSource SetStampClock(StampClockSource source);

// The system's own clock, whatever the seam holds.
std::int64_t SystemStampClockNow();

}  // namespace platform
