#pragma once
// BlockFrameReader: takes whole frames out of a channel's block into memory of the caller's, for
// programs that read a channel outside a host (a GStreamer source, a recorder). It opens the block
// as the plug-in's reader does, but only an existing one: it only reads it (never creates, resizes
// or removes it) and never waits on it. Each call looks once and says what it found.
//
// A frame is taken whole or not at all: header, fence, nothing while the writer marks the frame as
// being written, the pixels, fence, the header again, and the copy is kept only when the header's
// text is the same. The copy turns the rows over, so the caller's buffer holds the top row first.
// A writer that never pauses leaves no moment in which a frame is whole: by the same rule as the
// plug-in's reader (reader/whole_frame_rule.h), after 100 ms without a whole frame while new ones
// keep coming, one copy is taken as it is and said to be possibly torn. One thread at a time.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "contract/block_layout.h"
#include "contract/frame_adoption.h"
#include "platform/shared_block.h"
#include "reader/whole_frame_rule.h"

namespace reader {

enum class CopyOutcome {
    kCopied,        // a whole new frame is in the buffer, top row first
    kNoNewFrame,    // the frame taken last, or no frame yet (no block yet, a new block, an empty header)
    kNotReady,      // another holder is making, locking or letting go of the block: later
    kBeingWritten,  // the writer marks the frame as being written: later
    kTorn,          // the header changed while the pixels were copied: the copy is no frame
    kTaken,         // another user's block holds the name
    kRefused,       // no block at the name (a FIFO, a directory, writable by others, ...)
    kTooSmall,      // the block is smaller than a block is, shrank, or a page of it could not be had
    kBadHeader,     // the header breaks the block's rules, or its frame does not fit the block
    kBufferTooSmall,  // the new frame is larger than the caller's buffer: the frame's size says how large
    kWriterStopped,   // the writer's mark has stood unchanged for a second: it stopped mid-frame
};

// A warning for a program's log: the outcomes that mean something is wrong with the block or
// its writer.
bool IsRefusal(CopyOutcome outcome);
const char* DescribeOutcome(CopyOutcome outcome);

struct CopiedFrame {
    std::int32_t sequence = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // When the writer says its pixels were done and its picture captured, on the stamp clock
    // (platform/stamp_clock.h); nothing from a writer that does not stamp.
    std::optional<std::int64_t> written_ns;
    std::optional<std::int64_t> captured_ns;
    // False for a copy taken by force while the writer never paused: it may be torn.
    bool whole = true;
    std::size_t Bytes() const { return std::size_t{width} * height * 4; }
};

class BlockFrameReader {
public:
    struct Options {
        // How often, at most, the reader makes sure the name still leads to its block (a system
        // call), and tries again a block it refused; 0: at every call.
        std::uint32_t name_check_interval_ms = 250;
        std::uint32_t retry_refused_ms = 1000;
        // Called after the pixels are copied and before the header is read again, for tests that
        // change the block between the two. The product sets none.
        void (*after_pixels)(void* context) = nullptr;
        void* after_pixels_context = nullptr;
    };

    explicit BlockFrameReader(std::string_view channel_utf8);
    BlockFrameReader(std::string_view channel_utf8, Options options);
    BlockFrameReader(const BlockFrameReader&) = delete;
    BlockFrameReader& operator=(const BlockFrameReader&) = delete;
    // Lets the block go; its name stays for its holders to remove.
    ~BlockFrameReader();

    // Copies the block's frame into `buffer` (`capacity` bytes) when it is a new one and whole.
    // `frame` tells of it for kCopied and kBufferTooSmall; `detail` says more for a refusal.
    CopyOutcome CopyNewFrame(std::uint8_t* buffer, std::size_t capacity, CopiedFrame& frame,
                             std::string& detail);

    // Lets the block go; the next call opens it again and takes its frame as a new one.
    void Release();
    bool HoldsBlock() const { return block_.IsValid(); }
    // Frames put off, copies thrown away and copies taken by force, over the reader's life.
    const WholeFrameRule::Counts& Counters() const { return rule_.Counters(); }

private:
    CopyOutcome Open(std::uint32_t now, std::string& detail);
    void Recheck(std::uint32_t now);
    void NoteHeader(const char* header, std::uint32_t now);
    // Why an access faulted, for `detail`.
    std::string FaultDetail(const char* while_doing) const;

    std::string system_name_;
    Options options_;
    platform::SharedBlock block_;
    std::int32_t last_sequence_ = contract::kFreshReaderSequence;
    bool checked_ = false;
    std::uint32_t checked_at_ = 0;
    bool refused_ = false;
    std::uint32_t refused_at_ = 0;
    CopyOutcome refusal_ = CopyOutcome::kRefused;
    std::string refusal_detail_;
    WholeFrameRule rule_;
    // The header text seen last, to tell the rule when it changes.
    bool header_seen_ = false;
    char seen_header_[contract::kHeaderSize] = {};
};

}  // namespace reader
