#pragma once
// The host's own look at the frames a source's companion writes: read-only, from the block, so
// the host can tell the user the frame size and when frames stop coming.

#include <chrono>
#include <string>

#include "apps/common/block_peek.h"

namespace apps {

class FrameWatch {
public:
    using Clock = std::chrono::steady_clock;
    // How long without a new frame before the host warns.
    static constexpr std::chrono::seconds kStallTime{5};

    FrameWatch(std::string source_name, std::string channel, Clock::time_point start);

    // Looks at the block. Logs the frame size when it changes, a warning once when no new frame
    // has come for kStallTime, and a line when frames come again. True when it warned.
    bool Check(Clock::time_point now);

    // For the progress line: the source's name and its frame size, or what is amiss.
    std::string Status() const;
    bool SawAFrame() const { return width_ > 0; }

private:
    std::string source_name_;
    std::string channel_;
    std::string object_name_;
    BlockPeek block_;
    bool sequence_known_ = false;
    std::int32_t sequence_ = 0;
    std::int32_t width_ = 0, height_ = 0;
    Clock::time_point last_new_frame_;
    bool stalled_ = false;
};

}  // namespace apps
