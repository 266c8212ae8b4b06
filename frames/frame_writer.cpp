#include "frames/frame_writer.h"

#include <cstring>
#include <string_view>

#include "frames/block_format.h"
#include "frames/header_fields.h"

namespace frames {

bool FrameWriter::Open(const String& channel, std::string& error) {
    if (channel == nullptr) {
        error = "the channel name is empty";
        return false;
    }
    block_ = platform::SharedBlock::CreateOrOpen(BlockObjectName(channel), kBlockSize, error);
    if (!block_.IsValid()) return false;
    // Continue the sequence of whoever wrote here before, so a restarted writer's first frame is
    // always seen as new.
    std::uint8_t* view = View(error);
    if (!view) return false;
    char header[kHeaderSize];
    if (!platform::RunGuarded([&] { std::memcpy(header, view, kHeaderSize); })) return true;
    const FrameHeader previous = ParseFrameHeader(header);
    if (previous.status == HeaderStatus::kComplete) sequence_ = previous.sequence;
    return true;
}

bool FrameWriter::SetTextFields(std::vector<std::string> fields, std::string& error) {
    if (fields.size() < 3 || fields.size() > static_cast<std::size_t>(kMaxFields - 3)) {
        error = "a header takes 3 to 13 text fields";
        return false;
    }
    for (const std::string& field : fields) {
        if (field.empty() || field.find(kFieldSeparator) != std::string::npos ||
            field.find('\0') != std::string::npos) {
            error = "header text field \"" + field + "\" is empty or holds '|' or NUL";
            return false;
        }
    }
    text_fields_ = std::move(fields);
    return true;
}

std::uint8_t* FrameWriter::View(std::string& error) {
    if (!block_.IsValid()) {
        error = "the block is not open";
        return nullptr;
    }
    return block_.MapWritableView(kBlockSize, error);
}

bool FrameWriter::WriteFrame(std::uint32_t width, std::uint32_t height, const std::uint8_t* pixels,
                             std::string& error) {
    if (!FrameFitsBlock(width, height)) {
        error = "frame of " + std::to_string(width) + " x " + std::to_string(height) +
                " is empty or larger than the block's " + std::to_string(kMaxPixelBytes) +
                " pixel bytes";
        return false;
    }
    if (!pixels) {
        error = "no pixels";
        return false;
    }
    // -1 is what a fresh reader holds, so a first frame numbered -1 would go unseen.
    const std::int32_t next = (sequence_ < 0 || sequence_ == INT32_MAX) ? 0 : sequence_ + 1;
    std::string header = std::to_string(next) + "|" + text_fields_[0] + "|" + std::to_string(width) +
                         "|" + std::to_string(height);
    for (std::size_t i = 1; i < text_fields_.size(); ++i) header += "|" + text_fields_[i];
    if (header.size() >= kHeaderSize) {
        error = "header text is longer than " + std::to_string(kHeaderSize - 1) + " bytes";
        return false;
    }
    std::uint8_t* view = View(error);
    if (!view) return false;
    const std::size_t pixel_bytes = std::size_t{width} * height * kBytesPerPixel;
    if (!platform::RunGuarded([&] {
            std::memcpy(view + kPixelOffset, pixels, pixel_bytes);
            std::memcpy(view, header.c_str(), header.size() + 1);
        })) {
        error = "the block shrank while being written";
        return false;
    }
    sequence_ = next;
    return true;
}

bool FrameWriter::WriteRawHeader(const std::string& text, std::string& error) {
    std::uint8_t* view = View(error);
    if (!view) return false;
    const std::size_t length = std::min(text.size(), kHeaderSize);
    if (!platform::RunGuarded([&] {
            std::memcpy(view, text.data(), length);
            if (length < kHeaderSize) view[length] = 0;
        })) {
        error = "the block shrank while being written";
        return false;
    }
    return true;
}

}  // namespace frames
