#pragma once
// The frame block that a companion writes and sources read: its name, size and layout.

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/string.h"

namespace frames {

constexpr std::size_t kBlockSize = 8388608;  // 0x800000
constexpr std::size_t kHeaderSize = 1024;
constexpr std::size_t kPixelOffset = kHeaderSize;
constexpr std::size_t kMaxPixelBytes = kBlockSize - kPixelOffset;  // 8,387,584
constexpr std::size_t kBytesPerPixel = 4;
constexpr int kMinFields = 6;
constexpr int kMaxFields = 16;
constexpr int kSequenceField = 0;
constexpr int kWidthField = 2;
constexpr int kHeightField = 3;
constexpr char kFieldSeparator = '|';
constexpr const wchar_t* kBlockNamePrefix = L"PCQuillet";
// The most bytes a shared-memory object name may hold after its leading '/'.
constexpr std::size_t kMaxObjectNameBytes = 255;

// The block's name on the host's home platform: the prefix, then the channel, nothing between.
std::wstring BlockName(const String& channel);
// The system's name for that block, for tools and tests that open it directly (on POSIX '/', then
// the block name in UTF-8 with every byte outside '!'..'~', and every '/' and '%', written as %XX).
std::string BlockObjectName(const String& channel);

// True when a frame of that size is positive and its pixels fit behind the header.
constexpr bool FrameFitsBlock(std::int64_t width, std::int64_t height) {
    if (width <= 0 || height <= 0) return false;
    // Divided rather than multiplied, so no product can wrap.
    constexpr auto kMaxPixels = static_cast<std::int64_t>(kMaxPixelBytes / kBytesPerPixel);
    return width <= kMaxPixels && height <= kMaxPixels / width;
}

}  // namespace frames
