/*
 * Reads the monotonic clock as milliseconds kept in 32 bits, so the count wraps about every 49.7
 * days.
 */
#include <time.h>

#include <cstdint>

#include "platform/tick_seam.h"

namespace platform {

std::uint32_t SystemTickCount() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const auto milliseconds = static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                              static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<std::uint32_t>(milliseconds);
}

}  // namespace platform
