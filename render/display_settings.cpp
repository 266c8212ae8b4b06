#include "render/display_settings.h"

#include <algorithm>

#include "host/xelement.h"

namespace {

constexpr std::uint32_t kMaxOpacity = 100;
constexpr std::int32_t kShortestRefreshInterval = 1;
constexpr std::int32_t kLongestRefreshInterval = 1000;

std::uint32_t Bits(std::int32_t value) { return static_cast<std::uint32_t>(value); }

}  // namespace

void ReadDisplaySettings(const XElement& data, DisplaySettings& settings) {
    settings.opacity = Bits(data.GetInt(L"opacity", 100));
    settings.color = Bits(data.GetInt(L"color", -1));
    if (settings.opacity > kMaxOpacity) settings.opacity = kMaxOpacity;
    settings.useColorKey = data.GetInt(L"useColorKey", 0) != 0;
    settings.keyColor = Bits(data.GetInt(L"keyColor", -1));
    settings.keySimilarity = Bits(data.GetInt(L"keySimilarity", 10));
    settings.keyBlend = Bits(data.GetInt(L"keyBlend", 0));
    settings.refreshInterval = Bits(std::clamp(data.GetInt(L"refreshInterval", kLongestRefreshInterval),
                                               kShortestRefreshInterval, kLongestRefreshInterval));
}
