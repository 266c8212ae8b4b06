#pragma once
// Where a sprite lands on the canvas: the pixels whose centres its corners enclose.

#include <cstdint>
#include <optional>

namespace apps {

// A sprite's corners as DrawSprite takes them: the texture's top-left texel goes to (x1, y1) and
// its bottom-right texel to (x2, y2), so a swapped pair mirrors it.
struct SpriteCorners {
    float x1, y1, x2, y2;
};

// Canvas pixels [column_from, column_to) x [row_from, row_to), none of them empty.
struct SpriteArea {
    int column_from, column_to, row_from, row_to;
};

// The canvas pixels whose centres lie inside the corners, clipped to a canvas of this size; none
// for corners that are no finite number, that enclose nothing, or that lie off the canvas.
std::optional<SpriteArea> CoveredArea(const SpriteCorners& corners, unsigned width,
                                      unsigned height);

// The texel under the centre of canvas pixel `pixel`, for a sprite edge `from` mapped to texel 0
// and `to` mapped to texel `size`: nearest by pixel centres, a centre on a texel edge taking the
// texel after it.
std::uint32_t TexelAt(int pixel, float from, float to, unsigned size);

}  // namespace apps
