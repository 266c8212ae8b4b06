#pragma once
// The frame block that a companion writes and sources read: its size, layout and limits.

#include <cstddef>
#include <cstdint>

namespace contract {

constexpr std::size_t kBlockSize = 8388608;  // 0x800000
constexpr std::size_t kHeaderSize = 1024;
constexpr std::size_t kPixelOffset = kHeaderSize;
constexpr std::size_t kMaxPixelBytes = kBlockSize - kPixelOffset;  // 8,387,584
constexpr std::size_t kBytesPerPixel = 4;
// The most pixels a frame may hold: 2,096,896.
constexpr std::int64_t kMaxPixels = static_cast<std::int64_t>(kMaxPixelBytes / kBytesPerPixel);
constexpr int kMinFields = 6;
constexpr int kMaxFields = 16;
constexpr int kSequenceField = 0;
constexpr int kWidthField = 2;
constexpr int kHeightField = 3;
constexpr char kFieldSeparator = '|';

// True when a frame of that size is positive and its pixels fit behind the header.
constexpr bool FrameFitsBlock(std::int64_t width, std::int64_t height) {
    if (width <= 0 || height <= 0) return false;
    // Divided rather than multiplied, so no product can wrap.
    return width <= kMaxPixels && height <= kMaxPixels / width;
}

}  // namespace contract
