#pragma once
// Writes frames into a channel's block, for companions and tests. Any thread of the writer.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/string.h"
#include "platform/shared_block.h"

namespace frames {

class FrameWriter {
public:
    FrameWriter() = default;
    FrameWriter(FrameWriter&&) noexcept = default;
    FrameWriter& operator=(FrameWriter&&) noexcept = default;

    // Opens or creates the block of `channel` (opening again closes the block held before); false
    // with `error` filled on failure.
    bool Open(const String& channel, std::string& error);
    bool IsOpen() const { return block_.IsValid(); }

    // Texts of the header fields the reader does not read (1, 4, 5, then up to ten more); each
    // must be non-empty and free of '|'. False with `error` filled otherwise.
    bool SetTextFields(std::vector<std::string> fields, std::string& error);

    // Writes the pixels (width * height * 4 bytes, RGBA, first row first) and then a header with
    // the next sequence number. False with `error` filled when the frame is beyond the block's
    // limits or the block cannot be written.
    bool WriteFrame(std::uint32_t width, std::uint32_t height, const std::uint8_t* pixels,
                    std::string& error);
    // Writes a header of exactly this text, for tests of hostile writers. Not checked.
    bool WriteRawHeader(const std::string& text, std::string& error);

    std::int32_t LastSequence() const { return sequence_; }

    // How often a writer makes sure the name still leads to its block.
    static constexpr std::int32_t kNameCheckIntervalMs = 1000;

private:
    static constexpr int kOpenAttempts = 100;

    std::uint8_t* View(std::string& error);
    // Now and then: when the name leads elsewhere (the block was removed, or made anew by someone
    // else), opens what it leads to now, as every reader will.
    bool ReopenWhenRenamed(std::string& error);
    bool WriteGuarded(const std::function<void(std::uint8_t* view)>& write, std::string& error);

    String channel_;
    platform::SharedBlock block_;
    std::uint32_t last_name_check_ = 0;
    std::int32_t sequence_ = -1;
    std::vector<std::string> text_fields_{"quillet", "rgba", "frame"};
};

}  // namespace frames
