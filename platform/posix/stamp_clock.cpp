/*
 * Gives a monotonic time in nanoseconds, seconds times 1'000'000'000 plus the nanosecond part.
 */
#include <time.h>

#include <cstdint>

#include "platform/stamp_clock_seam.h"

namespace platform {

std::int64_t SystemStampClockNow() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + static_cast<std::int64_t>(now.tv_nsec);
}

}  // namespace platform
