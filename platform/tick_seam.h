#pragma once
// The seam behind the clock, which tests replace, and the system's own clock behind it.

#include <cstdint>
#include <functional>

namespace platform {

// The setter returns the previous replacement; an empty function restores the system's clock.
// Reading it takes no lock, so replace it only while no other thread reads the tick (tests do it
// before the code under test runs).
using TickSource = std::function<std::uint32_t()>;
TickSource SetTickSource(TickSource source);

// The system's own clock, whatever the seam holds.
std::uint32_t SystemTickCount();

}  // namespace platform
