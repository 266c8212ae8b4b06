/*
 * Carries out BlockFrameReader's single look at a block. Each CopyNewFrame rechecks the held
 * block's name, opens the block when none is held, reads and parses the header, asks
 * WholeFrameRule, and then copies and flips the pixels between two reads of the header. Open
 * remembers a refusal and returns it from memory until retry_refused_ms passes, and Recheck limits
 * the name check the same way. Each way out tells the rule NothingToTake, PutOff, ThrownAway or
 * Kept according to how the look ended. Release returns the reader to its fresh state.
 */
#include "reader/frame_copy.h"

#include <cstring>

#include "contract/block_layout.h"
#include "contract/block_name.h"
#include "contract/frame_fences.h"
#include "contract/header_grammar.h"
#include "contract/writer_mark.h"
#include "platform/tick.h"
#include "platform/tick_interval.h"

using contract::kBlockSize;
using contract::kHeaderSize;

namespace reader {

// The outcomes that pass are the waits, no news, a torn copy and a buffer that is too small.
bool IsRefusal(CopyOutcome outcome) {
    switch (outcome) {
        case CopyOutcome::kTaken:
        case CopyOutcome::kRefused:
        case CopyOutcome::kTooSmall:
        case CopyOutcome::kBadHeader:
        case CopyOutcome::kWriterStopped: return true;
        default: return false;
    }
}

const char* DescribeOutcome(CopyOutcome outcome) {
    switch (outcome) {
        case CopyOutcome::kCopied: return "a whole new frame was copied";
        case CopyOutcome::kNoNewFrame: return "no new frame";
        case CopyOutcome::kNotReady: return "the frame block is not ready";
        case CopyOutcome::kBeingWritten: return "the frame is being written";
        case CopyOutcome::kTorn: return "the frame changed while it was copied";
        case CopyOutcome::kTaken: return "the channel is taken by another user's block";
        case CopyOutcome::kRefused: return "what lies at the channel's name is no usable frame block";
        case CopyOutcome::kTooSmall: return "the frame block is too small";
        case CopyOutcome::kBadHeader: return "the frame header breaks the block's rules";
        case CopyOutcome::kBufferTooSmall: return "the frame is larger than the buffer";
        case CopyOutcome::kWriterStopped:
            return "the writer has marked its frame as being written for over a second: it stopped mid-frame";
    }
    // Reached only for a value outside the enumerators, such as one cast from an integer.
    return "unknown";
}

BlockFrameReader::BlockFrameReader(std::string_view channel_utf8) : BlockFrameReader(channel_utf8, Options{}) {}

BlockFrameReader::BlockFrameReader(std::string_view channel_utf8, Options options)
    : system_name_(contract::SystemBlockName(channel_utf8)), options_(options) {}

BlockFrameReader::~BlockFrameReader() = default;

// Dropping the block and resetting last_sequence_ makes the next block's frame count as new.
// Forgetting the seen header makes the rule hear a change at the first header read afterwards.
void BlockFrameReader::Release() {
    block_ = platform::SharedBlock();
    last_sequence_ = contract::kFreshReaderSequence;
    checked_ = false;
    refused_ = false;
    rule_.Restart();
    header_seen_ = false;
}

std::string BlockFrameReader::FaultDetail(const char* while_doing) const {
    // A block still of its full size did not shrink: the system could not give a page of it.
    if (block_.CurrentSize() >= kBlockSize) {
        return std::string("a page of the block could not be had while ") + while_doing +
               " (shared memory may be full)";
    }
    return std::string("the block shrank while ") + while_doing;
}

void BlockFrameReader::NoteHeader(const char* header, std::uint32_t now) {
    // Only a change in the header text restarts the rule's clock. The first header after
    // construction or Release always counts as a change.
    if (header_seen_ && contract::SameHeaderText(header, seen_header_)) return;
    header_seen_ = true;
    std::memcpy(seen_header_, header, kHeaderSize);
    rule_.HeaderChanged(now);
}

void BlockFrameReader::Recheck(std::uint32_t now) {
    if (!block_.IsValid()) return;
    // With an interval of 0 the name is checked at every call. Otherwise the check is skipped
    // until IntervalElapsed says the interval has passed since checked_at_.
    if (checked_ && options_.name_check_interval_ms != 0 &&
        !platform::IntervalElapsed(now, checked_at_, true, static_cast<std::int32_t>(options_.name_check_interval_ms))) {
        return;
    }
    checked_ = true;
    checked_at_ = now;
    if (!block_.IsStillNamed()) {
        // Removed or replaced: whatever holds the name now is another stream of frames.
        Release();
    } else if (block_.CurrentSize() < kBlockSize) {
        block_.DropMapping();  // mapping it again finds it too small
    }
}

CopyOutcome BlockFrameReader::Open(std::uint32_t now, std::string& detail) {
    // A refused name is not looked at again on every call: opening takes several system calls.
    if (refused_ && options_.retry_refused_ms != 0 &&
        !platform::IntervalElapsed(now, refused_at_, true, static_cast<std::int32_t>(options_.retry_refused_ms))) {
        // The first refusal's outcome and detail come back without any system call.
        detail = refusal_detail_;
        return refusal_;
    }
    std::string error;
    // Only the writer (or a host) makes the block: a reader outside a host never leaves one behind,
    // nor takes a channel's name before its writer can.
    const platform::BlockOpen opened = platform::SharedBlock::Open(system_name_, kBlockSize, block_, error,
                                                                   platform::BlockCreation::kExistingOnly);
    // Cleared before the switch, so an open that ends in anything other than a refusal leaves no
    // old refusal behind.
    refused_ = false;
    switch (opened) {
        case platform::BlockOpen::kOpened:
            // A newly opened block may carry another stream, so its current frame is taken as new,
            // and the name counts as just checked.
            last_sequence_ = contract::kFreshReaderSequence;
            checked_ = true;
            checked_at_ = now;
            // The caller does not see this value: with the block now held, CopyNewFrame goes on to
            // read it in the same call.
            return CopyOutcome::kNoNewFrame;
        case platform::BlockOpen::kMissing: return CopyOutcome::kNoNewFrame;  // the writer has not made it yet
        case platform::BlockOpen::kNotReady:
        // Not ready and no space are not remembered as refusals, so the next call tries the open
        // again.
        case platform::BlockOpen::kNoSpace: detail = error; return CopyOutcome::kNotReady;
        case platform::BlockOpen::kTaken: refusal_ = CopyOutcome::kTaken; break;
        case platform::BlockOpen::kRefused: refusal_ = CopyOutcome::kRefused; break;
    }
    // kTaken and kRefused fall through to here and are remembered with their time and error text.
    refused_ = true;
    refused_at_ = now;
    refusal_detail_ = error;
    detail = error;
    return refusal_;
}

CopyOutcome BlockFrameReader::CopyNewFrame(std::uint8_t* buffer, std::size_t capacity, CopiedFrame& frame,
                                           std::string& detail) {
    // detail stays empty unless one of the paths below sets it.
    detail.clear();
    const std::uint32_t now = platform::TickCount();
    // Recheck may release the block, in which case the open below runs in this same call.
    Recheck(now);
    if (!block_.IsValid()) {
        const CopyOutcome opened = Open(now, detail);
        // When the open gave no block, its outcome is the answer: a remembered refusal, missing,
        // or not ready.
        if (!block_.IsValid()) return opened;
    }
    const std::uint8_t* view = block_.MapView(kBlockSize, detail);
    // MapView fills detail. A block smaller than kBlockSize does not map, which is why this is
    // kTooSmall.
    if (!view) return CopyOutcome::kTooSmall;

    char header[kHeaderSize];
    // A fault on the mapped memory between BeginAccess and EndAccess shows up as EndAccess
    // returning false.
    block_.BeginAccess();
    std::memcpy(header, view, kHeaderSize);
    if (!block_.EndAccess()) {
        detail = FaultDetail("its header was read");
        return CopyOutcome::kTooSmall;
    }
    // The fence keeps the header read ordered before the pixel reads that follow it.
    contract::ReaderFenceAfterHeader();
    NoteHeader(header, now);

    const contract::FrameHeader parsed = contract::ParseFrameHeader(header);
    switch (parsed.status) {
        // A short header, or one with too few fields, carries no frame yet: nothing new, and no
        // warning.
        case contract::HeaderStatus::kShort:
        case contract::HeaderStatus::kTooFewFields:
            block_.UnmapView();
            rule_.NothingToTake();
            return CopyOutcome::kNoNewFrame;
        case contract::HeaderStatus::kComplete: break;
        // Any other status breaks the header grammar, and its description goes out as detail.
        default:
            block_.UnmapView();
            rule_.NothingToTake();
            detail = contract::DescribeHeaderStatus(parsed.status);
            return CopyOutcome::kBadHeader;
    }
    using Decision = WholeFrameRule::Decision;
    const contract::WriterMark mark = contract::ReadWriterMark(parsed);
    // Passes 0 where SharedTexCapture passes its refresh interval, because this reader has no
    // refresh beat.
    const Decision decision = rule_.Decide(now, 0, mark.state);
    // Before the same-frame shortcut: a writer may stop while marking the frame after the one taken.
    if (decision == Decision::kWriterStopped) {
        block_.UnmapView();
        rule_.NothingToTake();
        return CopyOutcome::kWriterStopped;
    }
    // AdoptFrame compares the sequence with last_sequence_ and says whether the frame is new, its
    // width and height, and whether it can be shown.
    const contract::AdoptedFrame adopted = contract::AdoptFrame(parsed, last_sequence_);
    if (adopted.adoption == contract::Adoption::kSameFrame) {
        // The frame taken last, or the writer's mark over it.
        block_.UnmapView();
        return CopyOutcome::kNoNewFrame;
    }
    if (!adopted.shown) {
        // Told once per frame: its sequence is taken, so the next call finds nothing new.
        last_sequence_ = parsed.sequence;
        block_.UnmapView();
        rule_.NothingToTake();
        detail = "frame " + std::to_string(parsed.sequence) + " has no size that fits the block";
        return CopyOutcome::kBadHeader;
    }
    // A frame marked as being written is put off only after it is known to be new and to fit, and
    // the rule notes the time.
    if (decision == Decision::kPutOff) {
        block_.UnmapView();
        rule_.PutOff(now);
        return CopyOutcome::kBeingWritten;
    }
    // A forced copy is kept even when the second read of the header differs.
    const bool forced = decision == Decision::kForce;
    frame.sequence = parsed.sequence;
    frame.width = static_cast<std::uint32_t>(adopted.width);
    frame.height = static_cast<std::uint32_t>(adopted.height);
    frame.written_ns = mark.written_ns;
    frame.captured_ns = mark.captured_ns;
    const std::size_t row = std::size_t{frame.width} * contract::kBytesPerPixel;
    // frame already carries the size, so the caller can size a buffer from frame.Bytes(), which
    // counts 4 bytes a pixel: 640 x 480 needs 1,228,800.
    if (capacity < frame.Bytes() || buffer == nullptr) {
        // The caller comes back at once with a larger buffer: the rule is told nothing.
        block_.UnmapView();
        return CopyOutcome::kBufferTooSmall;
    }

    // The block holds the bottom row first.
    const std::uint8_t* pixels = view + contract::kPixelOffset;
    char after[kHeaderSize];
    block_.BeginAccess();
    for (std::uint32_t y = 0; y < frame.height; ++y) {
        // Destination row y takes source row height-1-y. With height 3, rows 0, 1 and 2 come from
        // rows 2, 1 and 0.
        std::memcpy(buffer + std::size_t{y} * row, pixels + std::size_t{frame.height - 1 - y} * row, row);
    }
    if (options_.after_pixels) options_.after_pixels(options_.after_pixels_context);
    contract::ReaderFenceBeforeRecheck();
    // The header is read again inside the same access window, so a fault during this second read
    // is caught as well.
    std::memcpy(after, view, kHeaderSize);
    if (!block_.EndAccess()) {
        rule_.NothingToTake();
        detail = FaultDetail("its frame was copied");
        return CopyOutcome::kTooSmall;
    }
    block_.UnmapView();
    // A copy taken by force that turns out whole counts as whole.
    frame.whole = contract::SameHeaderText(header, after) && mark.state == contract::FrameState::kWhole;
    // A torn copy is dropped and counted. last_sequence_ is left as it was, so the same frame is
    // tried again at the next call.
    if (!frame.whole && !forced) {
        rule_.ThrownAway(now);
        return CopyOutcome::kTorn;
    }
    // Kept's flag is true for a forced copy that did not turn out whole.
    rule_.Kept(!frame.whole);
    // The sequence is taken only here, so every earlier return (except the sizeless frame above)
    // leaves the frame to be looked at again.
    last_sequence_ = parsed.sequence;
    return CopyOutcome::kCopied;
}

}  // namespace reader
