/*
 * Fills DisplaySettings from saved data, using defaults for absent keys and taking every value as
 * unsigned; opacity is held at most 100 and the refresh interval within 1 to 1000 ms.
 */
#include "render/display_settings.h"

#include <algorithm>

#include "host/xelement.h"

namespace {

constexpr std::uint32_t kMaxOpacity = 100;
constexpr std::uint32_t kShortestRefreshInterval = 1;
constexpr std::uint32_t kLongestRefreshInterval = 1000;

// Keeps the bits as they are: a stored -1 becomes 0xFFFFFFFF.
std::uint32_t Bits(std::int32_t value) { return static_cast<std::uint32_t>(value); }

}  // namespace

void ReadDisplaySettings(const XElement& data, DisplaySettings& settings) {
    settings.opacity = Bits(data.GetInt(L"opacity", 100));
    settings.color = Bits(data.GetInt(L"color", -1));
    // Because it is read as unsigned, a negative opacity such as -5 reads as 4294967291 and is
    // held at 100.
    if (settings.opacity > kMaxOpacity) settings.opacity = kMaxOpacity;
    settings.useColorKey = data.GetInt(L"useColorKey", 0) != 0;
    settings.keyColor = Bits(data.GetInt(L"keyColor", -1));
    settings.keySimilarity = Bits(data.GetInt(L"keySimilarity", 10));
    settings.keyBlend = Bits(data.GetInt(L"keyBlend", 0));
    // Like the other fields, taken as unsigned: 2147483648 and up are above the longest, not below 1.
    settings.refreshInterval =
        std::clamp(Bits(data.GetInt(L"refreshInterval", static_cast<std::int32_t>(kLongestRefreshInterval))),
                   kShortestRefreshInterval, kLongestRefreshInterval);
}
