#include "frames/block_format.h"

#include "platform/shared_block.h"

namespace frames {

std::wstring BlockName(const String& channel) {
    return std::wstring(kBlockNamePrefix) + channel.Array();
}

std::string BlockObjectName(const String& channel) {
    return platform::BlockObjectName(BlockName(channel));
}

bool FrameFitsBlock(std::int64_t width, std::int64_t height) {
    if (width <= 0 || height <= 0) return false;
    // Divided rather than multiplied, so no product can wrap.
    constexpr auto kMaxPixels = static_cast<std::int64_t>(kMaxPixelBytes / kBytesPerPixel);
    return width <= kMaxPixels && height <= kMaxPixels / width;
}

}  // namespace frames
