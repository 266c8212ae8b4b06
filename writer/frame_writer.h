#pragma once
// Writes frames into a channel's block, for the demo's tools and tests: a C++ face on the writer
// that libquillet-writer is made of. Any thread of the writer.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "writer/block_writer.h"
#include "writer/write_steps.h"

namespace writer {

class FrameWriter {
public:
    FrameWriter();
    FrameWriter(FrameWriter&&) noexcept;
    FrameWriter& operator=(FrameWriter&&) noexcept;
    ~FrameWriter();

    // Opens or creates the block of `channel_utf8`; false with `error` filled on failure.
    bool Open(std::string_view channel_utf8, std::string& error);
    bool IsOpen() const { return writer_ != nullptr; }

    // Texts of the header fields the reader does not read (1, 4, 5, then up to seven more), for
    // the open block; each must be non-empty, free of '|' and not begin as a mark or a stamp
    // ("writing=", "written=", "captured="). False with `error` filled otherwise.
    bool SetTextFields(std::vector<std::string> fields, std::string& error);

    // Marks the last frame as being written, writes the pixels (width * height * 4 bytes, RGBA,
    // in the block's order: the picture's bottom row first) and then a header with the next
    // sequence number and the write stamp; `captured_ns`, on the stamp clock, is the capture
    // stamp when given. False with `error` filled when the frame is beyond the block's limits or
    // the block cannot be written.
    bool WriteFrame(std::uint32_t width, std::uint32_t height, const std::uint8_t* pixels,
                    std::string& error, std::optional<std::int64_t> captured_ns = {});
    // Writes a header of exactly this text, for tests of hostile writers. Not checked.
    bool WriteRawHeader(const std::string& text, std::string& error);

    std::int32_t LastSequence() const;

    // Tells `observer` of each step of every later WriteFrame, with `context`, also across a
    // later Open; null stops it. For tests.
    void ObserveSteps(WriteStepObserver observer, void* context);

    // How often the writer makes sure the name still leads to its block.
    static constexpr std::int32_t kNameCheckIntervalMs = BlockWriter::kNameCheckIntervalMs;

private:
    std::unique_ptr<BlockWriter> writer_;
    WriteStepObserver step_observer_ = nullptr;
    void* step_context_ = nullptr;
};

}  // namespace writer
