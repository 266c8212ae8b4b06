#pragma once
// The clock frames are stamped by, which every process of the machine shares: nanoseconds of
// CLOCK_MONOTONIC on POSIX systems, of the performance counter on Windows. It goes through a seam
// (platform/stamp_clock_seam.h) that tests replace.

#include <cstdint>

namespace platform {

std::int64_t StampClockNow();

}  // namespace platform
