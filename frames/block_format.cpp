#include "frames/block_format.h"

namespace frames {

std::wstring BlockName(const String& channel) {
    return std::wstring(kBlockNamePrefix) + channel.Array();
}

std::string BlockObjectName(const String& channel) {
    static constexpr char kHexDigits[] = "0123456789ABCDEF";
    const std::wstring name = BlockName(channel);
    const std::string utf8 = Utf8FromWide(name.data(), name.size());
    std::string object_name = "/";
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < '!' || byte > '~' || byte == '/' || byte == '%') {
            object_name += '%';
            object_name += kHexDigits[byte >> 4];
            object_name += kHexDigits[byte & 0x0F];
        } else {
            object_name += c;
        }
    }
    return object_name;
}

bool FrameFitsBlock(std::int64_t width, std::int64_t height) {
    if (width <= 0 || height <= 0) return false;
    // Both at most 2^31, so the product cannot overflow 64 bits.
    return static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) *
               kBytesPerPixel <=
           kMaxPixelBytes;
}

}  // namespace frames
