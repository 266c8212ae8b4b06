#pragma once
// The colours the hostile writer paints its frames in, so a test can tell what a host shows: a
// frame of these, the canvas (nothing), or something else (a fault).

#include <array>
#include <cstdint>

namespace apps {

using Rgba = std::array<std::uint8_t, 4>;

// Every pixel the writer puts into the block during its hostile phase is one of these or zero.
constexpr std::array<Rgba, 4> kHostilePalette{{{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 0, 255}}};
// The frame it writes once it behaves, at this size.
constexpr Rgba kBehavedColour{255, 0, 255, 255};
constexpr std::uint32_t kBehavedWidth = 320;
constexpr std::uint32_t kBehavedHeight = 240;
// With --die-mid-frame: one whole frame in the first colour, then the mark and the lower half of
// a frame in the third, at this size.
constexpr std::uint32_t kDyingWidth = 64;
constexpr std::uint32_t kDyingHeight = 32;

}  // namespace apps
