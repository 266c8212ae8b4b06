#pragma once
// A 5 x 7 pixel font for the companion's captions: digits, ':', '-', space and capitals.

#include <array>
#include <cstdint>

namespace apps {

// Seven rows of five bits (bit 4 the leftmost pixel); all zero for a character it lacks.
std::array<std::uint8_t, 7> GlyphRows(char character);

}  // namespace apps
