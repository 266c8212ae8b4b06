/*
 * Watches one source's shared block read-only for the host and turns its header into log lines, a
 * status text and a count of written frames. The host calls Check repeatedly with the current
 * time. Check reopens the block when it is closed or no longer named, judges it by the reader's
 * rules, adopts the header's frame against the last sequence taken, and updates the size, the
 * stall state and the count. Status reports what Check last found. CountFramesNow and
 * ReadHeaderNow read the header outside Check: the first only to move the count, the second only
 * to report the sequence and writer mark.
 */
#include "apps/host/frame_watch.h"

#include "contract/block_name.h"
#include "host/log.h"
#include "host/string.h"

namespace apps {
namespace {

// Warnings go through AppWarning and every other level through Log, each with the "host: " prefix.
void Say(LogLevel level, const std::string& text) {
    const String line(text.c_str());
    if (level == LogLevel::kWarning) {
        AppWarning(L"host: %ls", line.Array());
    } else {
        Log(L"host: %ls", line.Array());
    }
}

}  // namespace

FrameWatch::FrameWatch(std::string source_name, std::string channel, Clock::time_point start)
    : source_name_(std::move(source_name)),
      channel_(std::move(channel)),
      object_name_(contract::SystemBlockName(channel_)),
      last_new_frame_(start) {}

bool FrameWatch::Check(Clock::time_point now) {
    if (!block_.IsOpen() || !block_.StillNamed()) {
        // A block made anew is another stream of frames, read from the start as the reader does.
        std::string ignored;
        // The open's error text is dropped. A failed open leaves the block closed, so refusal_ is
        // cleared below and the next Check tries again.
        block_.Open(object_name_, ignored);
        // Starting again from the fresh-reader sequence lets the new block's first frame be
        // adopted. With no counted sequence, its first count adds exactly one.
        sequence_ = contract::kFreshReaderSequence;
        counted_sequence_.reset();
        no_pixels_size_.reset();
    }
    // With no open block the verdict is default-constructed and refusal_ is emptied, so a missing
    // block counts as none yet, not as refused.
    const ReaderVerdict verdict = block_.IsOpen() ? block_.JudgeAsReader() : ReaderVerdict{};
    refusal_ = block_.IsOpen() ? verdict.reason : "";
    char buffer[contract::kHeaderSize];
    contract::FrameHeader header;
    if (verdict.usable && block_.ReadHeader(buffer, header)) {
        const contract::AdoptedFrame frame = contract::AdoptFrame(header, sequence_);
        // Every adoption except kNothing counts the header's sequence, kSameFrame included.
        if (frame.adoption != contract::Adoption::kNothing) CountSequence(header.sequence);
        // Only an adoption that is neither kSameFrame nor kNothing moves sequence_ on.
        // no_pixels_size_ is set only for a kNewFrame whose width or height is 0 or below, and any
        // other moving adoption clears it.
        if (frame.adoption != contract::Adoption::kSameFrame && frame.adoption != contract::Adoption::kNothing) {
            sequence_ = header.sequence;
            const bool no_pixels = frame.adoption == contract::Adoption::kNewFrame && (frame.width <= 0 || frame.height <= 0);
            no_pixels_size_ = no_pixels ? std::optional(std::pair(frame.width, frame.height)) : std::nullopt;
        }
        // A shown frame restarts the stall clock and ends Check with false. A size change is
        // logged first, and an ended stall is announced once.
        if (frame.shown) {
            last_new_frame_ = now;
            if (frame.width != width_ || frame.height != height_) {
                width_ = frame.width;
                height_ = frame.height;
                Say(LogLevel::kInfo, "source \"" + source_name_ + "\": frames of " + std::to_string(width_) + " x " +
                                         std::to_string(height_) + " on channel " + channel_);
            }
            if (stalled_) {
                stalled_ = false;
                Say(LogLevel::kInfo, "source \"" + source_name_ + "\": new frames again");
            }
            return false;
        }
    }
    // Warns once per stall, and only after kStallTime since the last shown frame or since
    // construction. A watch that never sees a frame warns at the first Check 5 s or more after
    // start.
    if (stalled_ || now - last_new_frame_ < kStallTime) return false;
    stalled_ = true;
    std::string what = "no new frame";
    // SawAFrame is true once any shown frame gave a positive width. A refusal, checked last,
    // replaces any reason chosen here, including the no-pixels size.
    std::string why = SawAFrame() ? "; its companion stopped writing" : "; its companion has not written any";
    if (no_pixels_size_) {
        // The companion writes, but frames no picture can be made of.
        what = "no frame with pixels";
        why = "; its companion writes frames of " + std::to_string(no_pixels_size_->first) + " x " +
              std::to_string(no_pixels_size_->second) + ", and width and height must be above 0";
    } else if (!SawAFrame() && companion_news_) {
        // Companion news is added only when no frame was ever shown and the no-pixels case does
        // not apply.
        why += companion_news_();
    }
    if (!refusal_.empty()) why = "; the source cannot use the block: " + refusal_;
    Say(LogLevel::kWarning, "source \"" + source_name_ + "\": " + what + " for " + std::to_string(kStallTime.count()) +
                                " seconds on channel " + channel_ + why);
    return true;
}

std::string FrameWatch::Status(const std::string& after_size) const {
    // Checked in priority order: refusal, then stall, then no frame yet, then the size.
    if (!refusal_.empty()) return source_name_ + " block unusable";
    if (stalled_) return source_name_ + (no_pixels_size_ ? " frames without pixels" : " stalled");
    if (!SawAFrame()) return source_name_ + " no frame yet";
    return source_name_ + " " + std::to_string(width_) + "x" + std::to_string(height_) + after_size;
}

void FrameWatch::CountSequence(std::int32_t sequence) {
    // Worked example: counted 10, then 13, adds 3; then 12, which is below 13, adds 1. Subtracting
    // in 64 bits keeps a large step from overflowing.
    if (counted_sequence_ && sequence >= *counted_sequence_) {
        frames_written_ += std::int64_t{sequence} - *counted_sequence_;
    } else {
        ++frames_written_;
    }
    counted_sequence_ = sequence;
}

void FrameWatch::CountFramesNow() {
    char buffer[contract::kHeaderSize];
    contract::FrameHeader header;
    // Returns silently unless the block is open, still named and usable. Unlike Check it never
    // reopens the block, and it leaves sequence_ and the stall state untouched.
    if (!block_.IsOpen() || !block_.StillNamed() || !block_.JudgeAsReader().usable || !block_.ReadHeader(buffer, header)) {
        return;
    }
    if (contract::AdoptFrame(header, sequence_).adoption != contract::Adoption::kNothing) CountSequence(header.sequence);
}

std::optional<FrameWatch::HeaderNow> FrameWatch::ReadHeaderNow() const {
    char buffer[contract::kHeaderSize];
    contract::FrameHeader header;
    // Needs only an open block: no name or verdict check is made here.
    if (!block_.IsOpen() || !block_.ReadHeader(buffer, header)) return std::nullopt;
    return HeaderNow{header.sequence, contract::ReadWriterMark(header)};
}

}  // namespace apps
