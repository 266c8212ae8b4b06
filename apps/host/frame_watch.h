#pragma once
// The host's own look at the frames a source's companion writes: read-only, from the block, so
// the host can tell the user the frame size and when frames stop coming.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "apps/common/block_peek.h"
#include "contract/frame_adoption.h"
#include "contract/writer_mark.h"

namespace apps {

class FrameWatch {
public:
    using Clock = std::chrono::steady_clock;
    // How long without a new frame before the host warns.
    static constexpr std::chrono::seconds kStallTime{5};

    FrameWatch(std::string source_name, std::string channel, Clock::time_point start);

    // What the stall warning adds while the source has shown no frame at all: what its companion
    // left in its log (CompanionLog::NewsSinceStart).
    void TellCompanionNews(std::function<std::string()> news) { companion_news_ = std::move(news); }

    // Looks at the block as the plug-in's reader does: the reader's rule for which block it takes
    // and for which frames it shows. Logs the frame size when it changes, a warning once when no
    // frame to show has come for kStallTime (with the reason when the reader cannot use the
    // block, or the size when the companion writes frames without pixels), and a line when frames
    // come again. True when it warned.
    bool Check(Clock::time_point now);

    // For the progress line: the source's name and its frame size followed by `after_size`, or
    // what is amiss.
    std::string Status(const std::string& after_size = "") const;
    bool SawAFrame() const { return width_ > 0; }

    // Frames the writer wrote while watched, told by its sequence numbers: the first one seen
    // counts one, each later step up its size; a block made anew, or a sequence that went back,
    // counts on from its first frame.
    std::int64_t FramesWritten() const { return frames_written_; }
    // Reads the header once more, so that FramesWritten counts up to now.
    void CountFramesNow();

    // The sequence and the writer's mark and stamps in the block's header now, by one read of the
    // header (no mapping, no lock): for the host's graphics to note which frame a texture being
    // made holds. Empty while no block is open (Check opens it) or when its header cannot be read.
    struct HeaderNow {
        std::int32_t sequence = 0;
        contract::WriterMark mark;
    };
    std::optional<HeaderNow> ReadHeaderNow() const;

private:
    void CountSequence(std::int32_t sequence);

    std::string source_name_;
    std::string channel_;
    std::string object_name_;
    BlockPeek block_;
    // Why the reader cannot use the block now; empty when it can, or when there is none yet.
    std::string refusal_;
    std::int32_t sequence_ = contract::kFreshReaderSequence;
    std::int32_t width_ = 0, height_ = 0;
    Clock::time_point last_new_frame_;
    bool stalled_ = false;
    // The size of the last new frame when it had no pixels (width or height 0 or below).
    std::optional<std::pair<std::int32_t, std::int32_t>> no_pixels_size_;
    std::optional<std::int32_t> counted_sequence_;
    std::int64_t frames_written_ = 0;
    std::function<std::string()> companion_news_;
};

}  // namespace apps
