#pragma once
// Pictures for tests of readers and writers: every byte telling its place, and the same picture
// turned over, since the block holds rows bottom first and a copy out of it turns them top first.

#include <cstdint>
#include <cstring>
#include <vector>

namespace testing_support {

// width x height RGBA pixels, byte i = i * 7 + seed.
inline std::vector<std::uint8_t> CountingPicture(std::uint32_t width, std::uint32_t height, std::uint8_t seed) {
    std::vector<std::uint8_t> pixels(std::size_t{width} * height * 4);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 7 + seed);
    return pixels;
}

// The rows in the other order.
inline std::vector<std::uint8_t> RowsTurnedOver(const std::vector<std::uint8_t>& pixels, std::uint32_t width,
                                                std::uint32_t height) {
    std::vector<std::uint8_t> turned(pixels.size());
    const std::size_t row = std::size_t{width} * 4;
    for (std::uint32_t y = 0; y < height; ++y) {
        std::memcpy(turned.data() + y * row, pixels.data() + (height - 1 - y) * row, row);
    }
    return turned;
}

}  // namespace testing_support
