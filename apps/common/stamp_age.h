#pragma once
// How old a frame's stamp is, by the rule every tool of the host side applies: a stamp ahead of
// the reading, or more than kOldestUsableStampNs behind it, cannot be from this machine's
// monotonic clock as this process sees it (a writer in another time namespace, or a broken
// stamp), so it gives no age.

#include <cstdint>
#include <optional>

namespace apps {

inline constexpr std::int64_t kOldestUsableStampNs = 10'000'000'000;

// Both in nanoseconds of platform::StampClockNow(). Any pair of values is safe: the age is taken
// in unsigned arithmetic, which holds the difference of a stamp not ahead of the reading.
inline std::optional<std::int64_t> StampAge(std::int64_t stamp_ns, std::int64_t now_ns) {
    if (stamp_ns > now_ns) return std::nullopt;
    const std::uint64_t age = static_cast<std::uint64_t>(now_ns) - static_cast<std::uint64_t>(stamp_ns);
    if (age > static_cast<std::uint64_t>(kOldestUsableStampNs)) return std::nullopt;
    return static_cast<std::int64_t>(age);
}

}  // namespace apps
