#include "frames/frame_writer.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string_view>
#include <thread>

#include "frames/block_format.h"
#include "frames/header_fields.h"
#include "platform/platform.h"
#include "platform/tick_interval.h"

namespace frames {

bool FrameWriter::Open(const String& channel, std::string& error) {
    if (channel == nullptr) {
        error = "the channel name is empty";
        return false;
    }
    channel_ = channel;
    // A block that another holder is still creating or removing is ready within moments.
    platform::BlockOpen opened = platform::BlockOpen::kNotReady;
    for (int attempt = 0; attempt < kOpenAttempts && opened == platform::BlockOpen::kNotReady; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        opened = platform::SharedBlock::Open(BlockName(channel), kBlockSize, block_, error);
    }
    if (opened != platform::BlockOpen::kOpened) return false;
    last_name_check_ = platform::TickCount();
    // Continue the sequence of whoever wrote here before, so a restarted writer's first frame is
    // always seen as new.
    std::uint8_t* view = View(error);
    if (!view) return false;
    char header[kHeaderSize];
    block_.BeginAccess();
    std::memcpy(header, view, kHeaderSize);
    if (!block_.EndAccess()) return true;
    const FrameHeader previous = ParseFrameHeader(header);
    if (previous.status == HeaderStatus::kComplete && previous.sequence > sequence_) {
        sequence_ = previous.sequence;
    }
    return true;
}

bool FrameWriter::ReopenWhenRenamed(std::string& error) {
    const std::uint32_t now = platform::TickCount();
    if (!platform::IntervalElapsed(now, last_name_check_, true, kNameCheckIntervalMs)) return true;
    last_name_check_ = now;
    if (block_.IsStillNamed()) return true;
    // Removed, or replaced by a newer block: readers open what the name leads to now.
    return Open(channel_, error);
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
        // Never opened, or lost to something else at the name: try again, as readers do.
        if (channel_ == nullptr) {
            error = "the block is not open";
            return nullptr;
        }
        if (!Open(channel_, error)) return nullptr;
    }
    if (!ReopenWhenRenamed(error)) return nullptr;
    return block_.MapWritableView(kBlockSize, error);
}

bool FrameWriter::WriteGuarded(const std::function<void(std::uint8_t* view)>& write, std::string& error) {
    std::uint8_t* view = View(error);
    if (!view) return false;
    block_.BeginAccess();
    write(view);
    if (!block_.EndAccess()) {
        error = "the block shrank while being written";
        return false;
    }
    return true;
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
    const std::size_t pixel_bytes = std::size_t{width} * height * kBytesPerPixel;
    // Pixels first, then the header that announces them.
    if (!WriteGuarded(
            [&](std::uint8_t* view) {
                std::memcpy(view + kPixelOffset, pixels, pixel_bytes);
                std::memcpy(view, header.c_str(), header.size() + 1);
            },
            error)) {
        return false;
    }
    sequence_ = next;
    return true;
}

bool FrameWriter::WriteRawHeader(const std::string& text, std::string& error) {
    const std::size_t length = std::min(text.size(), kHeaderSize);
    return WriteGuarded(
        [&](std::uint8_t* view) {
            std::memcpy(view, text.data(), length);
            if (length < kHeaderSize) view[length] = 0;
        },
        error);
}

}  // namespace frames
