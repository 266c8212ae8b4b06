#include "writer/block_writer.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <new>
#include <thread>

#include "contract/block_layout.h"
#include "contract/block_name.h"
#include "contract/frame_adoption.h"
#include "contract/frame_fences.h"
#include "contract/header_grammar.h"
#include "contract/writer_mark.h"
#include "platform/shared_block.h"
#include "platform/stamp_clock.h"
#include "platform/tick.h"
#include "platform/tick_interval.h"

namespace writer {

WriteResult BlockWriter::Open(std::string_view channel_utf8, std::unique_ptr<BlockWriter>& writer,
                              std::string& message) {
    switch (contract::CheckChannel(channel_utf8)) {
        case contract::ChannelProblem::kNone: break;
        case contract::ChannelProblem::kEmpty:
            message = "the channel name is empty";
            return WriteResult::kChannelEmpty;
        case contract::ChannelProblem::kNotUtf8:
            message = "the channel name is not valid UTF-8";
            return WriteResult::kChannelNotUtf8;
        case contract::ChannelProblem::kTooLong:
            message = "the block name " + contract::SystemBlockName(channel_utf8) + " takes more than the system's " +
                      std::to_string(contract::kMaxObjectNameBytes) + " bytes after the '/'";
            return WriteResult::kChannelTooLong;
    }
    std::unique_ptr<BlockWriter> opened(new (std::nothrow) BlockWriter(contract::SystemBlockName(channel_utf8)));
    if (!opened) return WriteResult::kOutOfMemory;
    if (const WriteResult result = opened->OpenBlock(message); result != WriteResult::kOk) return result;
    writer = std::move(opened);
    return WriteResult::kOk;
}

WriteResult BlockWriter::OpenBlock(std::string& message) {
    // A block that another holder is still creating or removing is ready within moments.
    platform::SharedBlock block;
    platform::BlockOpen opened = platform::BlockOpen::kNotReady;
    for (int attempt = 0; attempt < kOpenAttempts && opened == platform::BlockOpen::kNotReady; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        opened = platform::SharedBlock::Open(name_, contract::kBlockSize, block, message);
    }
    if (opened != platform::BlockOpen::kOpened) return WriteResult::kOpen;
    block_ = std::move(block);
    last_header_.clear();
    last_name_check_ = platform::TickCount();
    // Continue the numbering of whoever wrote here before, so that the first frame of a restarted
    // writer is always new to a reader.
    char header[contract::kHeaderSize];
    if (WriteInAccess([&](std::uint8_t* view) { std::memcpy(header, view, sizeof header); }, message) !=
        WriteResult::kOk) {
        return WriteResult::kOpen;
    }
    sequence_ = contract::ContinuedSequence(contract::ParseFrameHeader(header), sequence_);
    return WriteResult::kOk;
}

WriteResult BlockWriter::KeepBlockCurrent(std::string& message) {
    if (!name_lost_) {
        const std::uint32_t now = platform::TickCount();
        if (!platform::IntervalElapsed(now, last_name_check_, true, kNameCheckIntervalMs)) return WriteResult::kOk;
        last_name_check_ = now;
        if (block_.IsStillNamed()) return WriteResult::kOk;
    }
    // Removed, or replaced: readers open what the name leads to now. While that fails (something
    // that is not a block sits at the name), every write tries again and reports the failure.
    // The numbering goes on from the larger of ours and the one found there.
    name_lost_ = OpenBlock(message) != WriteResult::kOk;
    return name_lost_ ? WriteResult::kWrite : WriteResult::kOk;
}

std::uint8_t* BlockWriter::View(std::string& message) {
    return block_.MapWritableView(contract::kBlockSize, message);
}

template <typename Body>
WriteResult BlockWriter::WriteInAccess(Body&& write, std::string& message) {
    std::uint8_t* view = View(message);
    if (!view) return WriteResult::kWrite;
    block_.BeginAccess();
    write(view);
    if (!block_.EndAccess()) {
        // A block still of its full size did not shrink: the system had no page to give (a block
        // made by a writer that does not give it its pages when it makes it, on a full system).
        message = block_.CurrentSize() >= contract::kBlockSize
                      ? "no space left for the frame block (shared memory is full): a page of " + name_ +
                            " could not be had while in use; free some space in /dev/shm"
                      : "the block " + name_ + " shrank while in use";
        return WriteResult::kWrite;
    }
    return WriteResult::kOk;
}

WriteResult BlockWriter::SetTextFields(std::vector<std::string> fields, std::string& message) {
    // Sequence, width, height, the mark and the two stamps take six of the header's fields.
    if (fields.size() < contract::kFewestTextFields || fields.size() > contract::kMostCallerTextFields) {
        message = "a header takes " + std::to_string(contract::kFewestTextFields) + " to " +
                  std::to_string(contract::kMostCallerTextFields) + " text fields";
        return WriteResult::kFrameSize;
    }
    for (const std::string& field : fields) {
        if (!contract::TextFieldValid(field)) {
            message = "header text field \"" + field + "\" is empty or holds '|' or NUL";
            return WriteResult::kFrameSize;
        }
        // The capture stamp may be absent, so a caller's field could stand where a reader looks
        // for it.
        for (const std::string_view taken : {contract::kMarkPrefix, contract::kWrittenPrefix, contract::kCapturedPrefix}) {
            if (field.starts_with(taken)) {
                message = "header text field \"" + field + "\" begins as a mark or a stamp (\"" +
                          std::string(taken) + "\")";
                return WriteResult::kFrameSize;
            }
        }
    }
    text_fields_ = std::move(fields);
    return WriteResult::kOk;
}

WriteResult BlockWriter::Write(std::uint32_t width, std::uint32_t height, const void* pixels,
                               std::size_t stride, RowOrder order, std::optional<std::int64_t> captured_ns,
                               std::string& message) {
    if (!pixels) {
        message = "no pixels";
        return WriteResult::kNullArgument;
    }
    if (!contract::FrameFitsBlock(width, height)) {
        message = "a frame of " + std::to_string(width) + " x " + std::to_string(height) +
                  " is empty or larger than the block's " + std::to_string(contract::kMaxPixelBytes) +
                  " pixel bytes";
        return WriteResult::kFrameSize;
    }
    const std::size_t row_bytes = std::size_t{width} * contract::kBytesPerPixel;
    if (stride == 0) stride = row_bytes;
    // A stride so large that the last row would lie beyond the address space is a caller's error.
    if (stride < row_bytes ||
        (height > 1 && stride > (std::numeric_limits<std::uintptr_t>::max() -
                                 reinterpret_cast<std::uintptr_t>(pixels) - row_bytes) / (height - 1))) {
        message = "a stride of " + std::to_string(stride) + " bytes does not fit rows of " +
                  std::to_string(row_bytes) + " bytes";
        return WriteResult::kStride;
    }
    if (captured_ns && *captured_ns < 0) captured_ns.reset();
    const auto format_header = [&](std::int32_t sequence, std::int64_t written_ns) {
        return contract::FormatMarkedHeader(sequence, width, height, text_fields_, contract::FrameState::kWhole,
                                            contract::FrameStamps{written_ns, captured_ns});
    };
    // The sequence is known once the block is current, the write stamp once the pixels are in: the
    // header is checked now at its longest, so that a frame is refused before anything is written.
    if (format_header(std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int64_t>::max()).size() >=
        contract::kHeaderSize) {
        message = "the header text is longer than " + std::to_string(contract::kHeaderSize - 1) + " bytes";
        return WriteResult::kFrameSize;
    }
    if (const WriteResult result = KeepBlockCurrent(message); result != WriteResult::kOk) return result;
    // After KeepBlockCurrent, which may have opened a block with a larger number in it.
    const std::int32_t next = contract::NextSequence(sequence_);
    const auto* source = static_cast<const std::uint8_t*>(pixels);
    std::string header;
    const WriteResult written = WriteInAccess(
        [&](std::uint8_t* view) {
            // 1. The mark: a reader that sees it takes the pixels for unfinished.
            if (const std::optional<std::string> mark = Mark(view)) {
                std::memcpy(view, mark->c_str(), mark->size() + 1);
            }
            Reached(WriteStep::kMarked);
            contract::WriterFenceAfterMark();
            // 2. The pixels.
            std::uint8_t* const pixel_start = view + contract::kPixelOffset;
            const auto copy_rows = [&](std::uint32_t first, std::uint32_t end) {
                std::uint8_t* target = pixel_start + std::size_t{first} * row_bytes;
                for (std::uint32_t y = first; y < end; ++y, target += row_bytes) {
                    const std::uint32_t source_row = order == RowOrder::kTopFirst ? height - 1 - y : y;
                    std::memcpy(target, source + source_row * stride, row_bytes);
                }
            };
            copy_rows(0, height / 2);
            Reached(WriteStep::kHalfPixels);
            copy_rows(height / 2, height);
            Reached(WriteStep::kPixels);
            contract::WriterFenceBeforeHeader();
            // 3. The header, stamped: a reader that sees it finds the whole new frame behind it.
            header = format_header(next, platform::StampClockNow());
            std::memcpy(view, header.c_str(), header.size() + 1);
            Reached(WriteStep::kHeader);
        },
        message);
    if (written != WriteResult::kOk) return written;
    last_header_ = std::move(header);
    sequence_ = next;
    return WriteResult::kOk;
}

std::optional<std::string> BlockWriter::Mark(const std::uint8_t* view) const {
    if (!last_header_.empty()) return contract::MarkedFormOf(last_header_);
    // The first frame here: the header found in the block, whoever wrote it.
    char found[contract::kHeaderSize];
    std::memcpy(found, view, sizeof found);
    return contract::MarkOfFoundHeader(contract::ParseFrameHeader(found));
}

WriteResult BlockWriter::WriteRawHeader(std::string_view text, std::string& message) {
    if (const WriteResult result = KeepBlockCurrent(message); result != WriteResult::kOk) return result;
    const std::size_t length = std::min(text.size(), contract::kHeaderSize);
    return WriteInAccess(
        [&](std::uint8_t* view) {
            std::memcpy(view, text.data(), length);
            if (length < contract::kHeaderSize) view[length] = 0;
        },
        message);
}

}  // namespace writer
