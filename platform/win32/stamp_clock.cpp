#include <windows.h>

#include <cstdint>

#include "platform/stamp_clock_seam.h"

namespace platform {
namespace {

std::int64_t CounterFrequency() {
    LARGE_INTEGER frequency{};
    ::QueryPerformanceFrequency(&frequency);  // never fails on systems since XP
    return frequency.QuadPart;
}

}  // namespace

std::int64_t SystemStampClockNow() {
    static const std::int64_t frequency = CounterFrequency();
    LARGE_INTEGER counter{};
    ::QueryPerformanceCounter(&counter);
    // Whole seconds and the rest apart, so that nothing overflows 64 bits.
    const std::int64_t seconds = counter.QuadPart / frequency;
    const std::int64_t rest = counter.QuadPart % frequency;
    return seconds * 1'000'000'000 + rest * 1'000'000'000 / frequency;
}

}  // namespace platform
