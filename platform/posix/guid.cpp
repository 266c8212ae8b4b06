/*
 * Makes version 4 GUIDs from 16 random bytes. The bytes come from getrandom, then from
 * /dev/urandom, and only when both fail from the clocks, the process id and a call counter mixed
 * by SplitMix64. The version and variant bits are then stamped over the result.
 */
#include "platform/guid.h"

#include <fcntl.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/posix/file_descriptor.h"
#include "platform/posix/system_call.h"

namespace platform {
namespace {

// The system's randomness: getrandom, or /dev/urandom where that call is missing or refused.
bool FillFromSystem(std::uint8_t* bytes, std::size_t size) {
    std::size_t filled = 0;
    while (filled < size) {
        const ssize_t got =
            posix::RetryOnInterrupt([&] { return ::getrandom(bytes + filled, size - filled, 0); }).value;
        // A -1 or 0 from getrandom ends this loop. Any bytes already filled are overwritten by the
        // device read, which starts again at 0.
        if (got <= 0) break;
        filled += static_cast<std::size_t>(got);
    }
    if (filled == size) return true;
    const posix::FileDescriptor device(
        posix::RetryOnInterrupt([] { return ::open("/dev/urandom", O_RDONLY | O_CLOEXEC); }).value);
    // A failed open hands -1 to the descriptor, which is then invalid.
    if (!device.IsValid()) return false;
    for (filled = 0; filled < size;) {
        const ssize_t got =
            posix::RetryOnInterrupt([&] { return ::read(device.Get(), bytes + filled, size - filled); }).value;
        // End of file or an error gives up, and the fallback overwrites the whole buffer.
        if (got <= 0) return false;
        filled += static_cast<std::size_t>(got);
    }
    return true;
}

std::uint64_t SplitMix64(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Without any system randomness: not unpredictable, but distinct for every call in every process,
// which is what an identity key needs.
void FillFromClockAndCounter(std::uint8_t* bytes, std::size_t size) {
    // The counter keeps two calls in one process apart even within the same nanosecond. The
    // process id in the high bits keeps processes apart.
    static std::atomic<std::uint64_t> calls{0};
    timespec real{};
    timespec monotonic{};
    ::clock_gettime(CLOCK_REALTIME, &real);
    ::clock_gettime(CLOCK_MONOTONIC, &monotonic);
    std::uint64_t state = static_cast<std::uint64_t>(real.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(real.tv_nsec);
    state ^= (static_cast<std::uint64_t>(::getpid()) << 32) ^ calls.fetch_add(1);
    state ^= static_cast<std::uint64_t>(monotonic.tv_nsec) << 17;
    // Each step of 8 bytes takes one mixer output, and the last step copies only what is left; 16
    // bytes take exactly two words.
    for (std::size_t i = 0; i < size; i += 8) {
        const std::uint64_t word = SplitMix64(state);
        std::memcpy(bytes + i, &word, std::min<std::size_t>(8, size - i));
    }
}

}  // namespace

Guid CreateGuid() {
    std::uint8_t bytes[16] = {};
    if (!FillFromSystem(bytes, sizeof bytes)) FillFromClockAndCounter(bytes, sizeof bytes);
    Guid guid{};
    std::memcpy(&guid, bytes, sizeof guid);
    // Keeps the low 12 bits of Data3 and sets the top four to 0100.
    guid.Data3 = static_cast<std::uint16_t>((guid.Data3 & 0x0FFF) | 0x4000);  // version 4
    // Keeps the low six bits of Data4[0] and sets the top two to 10.
    guid.Data4[0] = static_cast<std::uint8_t>((guid.Data4[0] & 0x3F) | 0x80);  // RFC 4122 variant
    return guid;
}

}  // namespace platform
