/*
 * Turns a channel into a claim name by hashing it two ways, and repeats single claim attempts
 * while the channel is taken, until a deadline passes or the caller's pause asks to stop.
 */
#include "companion_process/channel_claim.h"

#include <cstdint>
#include <cstdio>

namespace companion_process {
namespace {

std::uint64_t Fnv1a(const std::string& text, std::uint64_t basis) {
    std::uint64_t hash = basis;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        // Each byte is XORed in and then multiplied, wrapping modulo 2^64, so every character
        // changes all later bits.
        hash *= 0x100000001B3ull;
    }
    return hash;
}

constexpr auto kAttemptInterval = std::chrono::milliseconds(50);

}  // namespace

std::string ClaimFileName(const std::string& channel) {
    // Two differently seeded 64-bit hashes: channels that share any prefix still differ.
    char name[64];
    // The name is 18 + 32 hex digits + 5 = 55 characters, which fits the 64-byte buffer with its
    // terminator.
    std::snprintf(name, sizeof name, "quillet-companion-%016llx%016llx.lock",
                  static_cast<unsigned long long>(Fnv1a(channel, 0xCBF29CE484222325ull)),
                  static_cast<unsigned long long>(Fnv1a(channel, 0x84222325CBF29CE4ull)));
    return name;
}

ClaimResult ClaimSpace::Claim(const std::string& channel, std::chrono::milliseconds wait,
                              const std::function<bool(std::chrono::milliseconds)>& pause, ChannelClaim& claim,
                              std::string& error) const {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + wait;
    for (;;) {
        const ClaimResult result = TryClaim(channel, claim, error);
        // Only "taken" results are retried; any other result is returned at once, and with a zero
        // wait one attempt is still made.
        const bool taken = result == ClaimResult::kTaken || result == ClaimResult::kTakenByAnotherUser;
        if (!taken || Clock::now() >= deadline) return result;
        // A false from pause ends the wait as kGaveUp, not as the last attempt's result.
        if (!pause(kAttemptInterval)) return ClaimResult::kGaveUp;
    }
}

}  // namespace companion_process
