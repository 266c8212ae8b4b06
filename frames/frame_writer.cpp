/*
 * Owns a quillet_sdk::BlockWriter and lets callers use it with host Strings and string errors.
 * Open turns the channel into UTF-8 and replaces any block held before. The other writing calls
 * refuse with "the block is not open" until an Open has succeeded. Frames are written bottom row
 * first.
 */
#include "frames/frame_writer.h"

#include "quillet/writer.h"
#include "sdk/c/src/block_writer.h"

namespace frames {

// Keeps the two name-check intervals equal at compile time.
static_assert(FrameWriter::kNameCheckIntervalMs == quillet_sdk::BlockWriter::kNameCheckIntervalMs);

FrameWriter::FrameWriter() = default;
FrameWriter::FrameWriter(FrameWriter&&) noexcept = default;
FrameWriter& FrameWriter::operator=(FrameWriter&&) noexcept = default;
FrameWriter::~FrameWriter() = default;

bool FrameWriter::Open(const String& channel, std::string& error) {
    // Drops the old block first, so a failed Open leaves none open rather than the previous one.
    writer_.reset();
    std::unique_ptr<quillet_sdk::BlockWriter> opened;
    if (quillet_sdk::BlockWriter::Open(channel.CreateUTF8String(), opened, error) != QUILLET_OK) return false;
    // The writer is taken only once the SDK has reported success.
    writer_ = std::move(opened);
    return true;
}

bool FrameWriter::SetTextFields(std::vector<std::string> fields, std::string& error) {
    if (!writer_) {
        error = "the block is not open";
        return false;
    }
    return writer_->SetTextFields(std::move(fields), error) == QUILLET_OK;
}

bool FrameWriter::WriteFrame(std::uint32_t width, std::uint32_t height, const std::uint8_t* pixels,
                             std::string& error) {
    if (!writer_) {
        error = "the block is not open";
        return false;
    }
    // Rows are passed bottom first; the writer's own stride and row-order rules apply.
    return writer_->Write(width, height, pixels, 0, quillet_sdk::RowOrder::kBottomFirst, error) == QUILLET_OK;
}

bool FrameWriter::WriteRawHeader(const std::string& text, std::string& error) {
    if (!writer_) {
        error = "the block is not open";
        return false;
    }
    return writer_->WriteRawHeader(text, error) == QUILLET_OK;
}

// Gives -1 while no block is open.
std::int32_t FrameWriter::LastSequence() const { return writer_ ? writer_->Sequence() : -1; }

}  // namespace frames
