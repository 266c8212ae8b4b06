// The reader's rules over the system's look at the block: which block it takes, its size rule and
// its header grammar.
#include <cstring>
#include <string>
#include <thread>
#include <utility>

#include "apps/common/block_peek.h"
#include "contract/frame_adoption.h"
#include "contract/frame_fences.h"
#include "contract/writer_mark.h"

namespace apps {

bool BlockPeek::ReadHeader(char* buffer, contract::FrameHeader& header) const {
    std::memset(buffer, 0, contract::kHeaderSize);
    if (!IsOpen() || !ReadAt(buffer, contract::kHeaderSize, 0)) return false;
    header = contract::ParseFrameHeader(buffer);
    return true;
}

ReaderVerdict BlockPeek::JudgeAsReader() {
    platform::PeekTaken taken = block_.TakeAsReader();
    if (!taken.taken) return {false, taken.not_ready, std::move(taken.reason)};
    return JudgeSize(Size());
}

ReaderVerdict BlockPeek::JudgeSize(std::size_t size) {
    ReaderVerdict verdict;
    verdict.usable = size >= contract::kBlockSize;
    if (!verdict.usable) {
        verdict.reason = "the block is " + std::to_string(size) + " bytes, smaller than the " +
                         std::to_string(contract::kBlockSize) + " a reader maps: it cannot be read";
    }
    return verdict;
}

FrameCopy CopyWholeFrame(const BlockPeek& block, const FrameCopyOptions& options, char* buffer,
                         contract::FrameHeader& header) {
    FrameCopy copy;
    char after[contract::kHeaderSize];
    contract::FrameHeader after_parsed;
    const int tries = options.tries < 1 ? 1 : options.tries;
    for (int attempt = 1; attempt <= tries; ++attempt) {
        if (attempt > 1) std::this_thread::sleep_for(options.gap);
        if (options.before_try) options.before_try(attempt);
        copy.tries = attempt;
        if (!block.ReadHeader(buffer, header)) {
            copy.result = FrameCopy::Result::kUnreadable;
            return copy;
        }
        // Where the block is read through a mapping (Windows) these order the reads as the reader's
        // steps do; where it is read by system calls they cost nothing.
        contract::ReaderFenceAfterHeader();
        const contract::AdoptedFrame frame = contract::AdoptFrame(header, std::nullopt);
        if (!frame.shown) {
            copy.result = FrameCopy::Result::kNoFrame;
            return copy;
        }
        const bool last = attempt == tries;
        if (!last && contract::ReadWriterMark(header).state == contract::FrameState::kBeingWritten) {
            ++copy.marked;
            continue;
        }
        copy.width = frame.width;
        copy.height = frame.height;
        copy.pixels.resize(static_cast<std::size_t>(frame.width) * static_cast<std::size_t>(frame.height) *
                           contract::kBytesPerPixel);
        if (!block.ReadAt(copy.pixels.data(), copy.pixels.size(), contract::kPixelOffset)) {
            copy.result = FrameCopy::Result::kUnreadable;
            return copy;
        }
        if (options.after_pixels) options.after_pixels(attempt);
        contract::ReaderFenceBeforeRecheck();
        if (!block.ReadHeader(after, after_parsed)) {
            copy.result = FrameCopy::Result::kUnreadable;
            return copy;
        }
        // A marked frame copied on the last try is never whole, whatever the header says after.
        if (contract::ReadWriterMark(header).state == contract::FrameState::kWhole &&
            contract::SameHeaderText(buffer, after)) {
            copy.result = FrameCopy::Result::kWhole;
            return copy;
        }
        if (!contract::SameHeaderText(buffer, after)) ++copy.torn;
    }
    copy.result = FrameCopy::Result::kMaybeTorn;
    return copy;
}

}  // namespace apps
