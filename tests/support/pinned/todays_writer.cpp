/*
 * Writes frames into a channel's shared block in one fixed order. Open maps the block writably and
 * takes up the sequence found in its header. Each Write then copies the pixel rows and then the
 * header carrying the next sequence number. Write fails without a view, so Open has to succeed
 * first. The observer lets a test act halfway through the pixels and again after them, before the
 * header lands.
 */
#include "tests/support/pinned/todays_writer.h"

#include <cstdio>
#include <cstring>

#include "contract/block_layout.h"
#include "contract/block_name.h"
#include "contract/frame_adoption.h"
#include "contract/header_grammar.h"

namespace pinned {

bool TodaysWriter::Open(std::string_view channel_utf8, std::string& error) {
    const std::string name = contract::SystemBlockName(channel_utf8);
    if (platform::SharedBlock::Open(name, contract::kBlockSize, block_, error) != platform::BlockOpen::kOpened) {
        return false;
    }
    view_ = block_.MapWritableView(contract::kBlockSize, error);
    if (!view_) return false;
    char header[contract::kHeaderSize];
    block_.BeginAccess();
    std::memcpy(header, view_, sizeof header);
    if (!block_.EndAccess()) {
        error = "the block shrank while in use";
        return false;
    }
    // The parsed header and the writer's own sequence_ (-1 before any write) go to
    // ContinuedSequence, and its result becomes the base for the next write's number.
    sequence_ = contract::ContinuedSequence(contract::ParseFrameHeader(header), sequence_);
    return true;
}

bool TodaysWriter::Write(std::uint32_t width, std::uint32_t height, const std::uint8_t* pixels, std::string& error) {
    if (!view_ || !contract::FrameFitsBlock(width, height)) {
        error = "no block, or a frame that does not fit it";
        return false;
    }
    const std::int32_t next = contract::NextSequence(sequence_);
    char header[contract::kHeaderSize];
    std::snprintf(header, sizeof header, "%d|quillet|%u|%u|rgba|frame", next, width, height);
    // Widening to std::size_t before the multiply keeps a wide row from overflowing 32 bits; rows
    // are packed with no padding between them.
    const std::size_t row_bytes = std::size_t{width} * contract::kBytesPerPixel;
    block_.BeginAccess();
    // Pixels first: a reader that sees the new header finds the new pixels behind it.
    std::uint8_t* target = view_ + contract::kPixelOffset;
    for (std::uint32_t y = 0; y < height; ++y, target += row_bytes) {
        // The hook fires once, at row height / 2. With a height of 1 that is row 0, before any
        // pixel is copied; with a height of 0 it never fires.
        if (y == height / 2 && observer_) observer_(Step::kHalfPixels);
        std::memcpy(target, pixels + std::size_t{y} * row_bytes, row_bytes);
    }
    if (observer_) observer_(Step::kPixels);
    // The header is copied with its NUL, and only after every row, so the new sequence appears
    // last.
    std::memcpy(view_, header, std::strlen(header) + 1);
    if (!block_.EndAccess()) {
        error = "the block shrank while in use";
        return false;
    }
    // The sequence advances only on success, so a failed write leaves the next one the same
    // number.
    sequence_ = next;
    return true;
}

}  // namespace pinned
