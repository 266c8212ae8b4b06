/*
 * Wraps a BlockWriter, turning its WriteResult codes into true or false with the message in
 * `error`. The step observer is kept here as well as in the block writer, so each Open hands it on
 * to the new one. Every call but Open fails with "the block is not open" while nothing is open.
 */
#include "writer/frame_writer.h"

namespace writer {

FrameWriter::FrameWriter() = default;
FrameWriter::FrameWriter(FrameWriter&&) noexcept = default;
FrameWriter& FrameWriter::operator=(FrameWriter&&) noexcept = default;
FrameWriter::~FrameWriter() = default;

bool FrameWriter::Open(std::string_view channel_utf8, std::string& error) {
    // Dropping the old block first means a failed Open leaves nothing open, not the previous
    // channel.
    writer_.reset();
    std::unique_ptr<BlockWriter> opened;
    if (BlockWriter::Open(channel_utf8, opened, error) != WriteResult::kOk) return false;
    opened->ObserveSteps(step_observer_, step_context_);
    writer_ = std::move(opened);
    return true;
}

bool FrameWriter::SetTextFields(std::vector<std::string> fields, std::string& error) {
    if (!writer_) {
        error = "the block is not open";
        return false;
    }
    return writer_->SetTextFields(std::move(fields), error) == WriteResult::kOk;
}

bool FrameWriter::WriteFrame(std::uint32_t width, std::uint32_t height, const std::uint8_t* pixels,
                             std::string& error, std::optional<std::int64_t> captured_ns) {
    if (!writer_) {
        error = "the block is not open";
        return false;
    }
    // Stride 0 means rows without gaps; bottom-first is the block's own order.
    return writer_->Write(width, height, pixels, 0, RowOrder::kBottomFirst, captured_ns, error) == WriteResult::kOk;
}

bool FrameWriter::WriteRawHeader(const std::string& text, std::string& error) {
    if (!writer_) {
        error = "the block is not open";
        return false;
    }
    return writer_->WriteRawHeader(text, error) == WriteResult::kOk;
}

// -1 when closed, as a block writer before its first frame.
std::int32_t FrameWriter::LastSequence() const { return writer_ ? writer_->Sequence() : -1; }

void FrameWriter::ObserveSteps(WriteStepObserver observer, void* context) {
    step_observer_ = observer;
    step_context_ = context;
    if (writer_) writer_->ObserveSteps(observer, context);
}

}  // namespace writer
