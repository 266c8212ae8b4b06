#pragma once
// The clock the plug-in times its work by. It goes through a seam (platform/tick_seam.h) that
// tests replace.

#include <cstdint>

namespace platform {

// Milliseconds since the system started, wrapping at 2^32.
std::uint32_t TickCount();

}  // namespace platform
