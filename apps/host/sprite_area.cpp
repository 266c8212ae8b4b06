/*
 * Turns a sprite's corners into the canvas pixels it covers, and maps each covered pixel back to a
 * texel, both judged at pixel centres.
 */
#include "apps/host/sprite_area.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace apps {
namespace {

// The canvas pixels whose centres lie in [low, high), clipped to [0, limit).
std::pair<int, int> CoveredPixels(float low, float high, int limit) {
    // Pixel i's centre is i + 0.5, which lies in [low, high) when i >= low - 0.5 and i < high -
    // 0.5; for low 1.2 and high 3.5 this gives pixels 1 and 2. The clamping is done in float,
    // before converting to int.
    const float first = std::ceil(low - 0.5f);
    const float end = std::ceil(high - 0.5f);
    const int from =
        first < 0.0f ? 0 : (first > static_cast<float>(limit) ? limit : static_cast<int>(first));
    const int to =
        end < 0.0f ? 0 : (end > static_cast<float>(limit) ? limit : static_cast<int>(end));
    return {from, std::max(from, to)};
}

}  // namespace

std::optional<SpriteArea> CoveredArea(const SpriteCorners& c, unsigned width, unsigned height) {
    if (!std::isfinite(c.x1) || !std::isfinite(c.y1) || !std::isfinite(c.x2) ||
        !std::isfinite(c.y2)) {
        return std::nullopt;
    }
    if (c.x1 == c.x2 || c.y1 == c.y2) return std::nullopt;
    // Taken through min and max, so a mirrored sprite covers the same pixels.
    const auto [column_from, column_to] =
        CoveredPixels(std::min(c.x1, c.x2), std::max(c.x1, c.x2), static_cast<int>(width));
    const auto [row_from, row_to] =
        CoveredPixels(std::min(c.y1, c.y2), std::max(c.y1, c.y2), static_cast<int>(height));
    if (column_from == column_to || row_from == row_to) return std::nullopt;
    return SpriteArea{column_from, column_to, row_from, row_to};
}

std::uint32_t TexelAt(int pixel, float from, float to, unsigned size) {
    // With from 10, to 20, size 5 and pixel 12, this gives 1.25, texel 1; mirrored (from 20, to
    // 10) it gives 3.75, texel 3. A NaN position fails the first test and yields texel 0.
    const float position =
        (static_cast<float>(pixel) + 0.5f - from) / (to - from) * static_cast<float>(size);
    if (!(position > 0.0f)) return 0;
    if (!(position < static_cast<float>(size)))
        return size - 1;  // also keeps the conversion defined
    return std::min(static_cast<std::uint32_t>(position), size - 1);
}

}  // namespace apps
