/*
 * Supplies three process services: a millisecond tick from the monotonic clock, a random GUID
 * filled from getrandom with its version and variant bits set, and the process id.
 */
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "platform/platform.h"
#include "platform/posix/system_call.h"

namespace platform {

std::uint32_t SystemTickCount() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const auto milliseconds = static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                              static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
    // Only the low 32 bits are kept, so the count wraps about every 49.7 days: for example,
    // 4294967296 ms reads as 0.
    return static_cast<std::uint32_t>(milliseconds);
}

Guid CreateGuid() {
    std::uint8_t bytes[16] = {};
    std::size_t filled = 0;
    while (filled < sizeof bytes) {
        const ssize_t got = posix::RetryOnInterrupt(
            [&] { return ::getrandom(bytes + filled, sizeof bytes - filled, 0); });
        // A failed or empty read ends the loop, and the bytes not yet filled stay zero.
        if (got <= 0) break;
        filled += static_cast<std::size_t>(got);
    }
    Guid guid{};
    std::memcpy(&guid, bytes, sizeof guid);
    guid.Data3 = static_cast<std::uint16_t>((guid.Data3 & 0x0FFF) | 0x4000);  // version 4
    guid.Data4[0] = static_cast<std::uint8_t>((guid.Data4[0] & 0x3F) | 0x80);  // RFC 4122 variant
    return guid;
}

std::uint32_t CurrentProcessId() { return static_cast<std::uint32_t>(::getpid()); }

}  // namespace platform
