/*
 * Applies the same adoption rule as contract::AdoptFrame to this namespace's headers. An
 * incomplete header names nothing, the held sequence is the same frame, and a new frame is shown
 * only when it fits.
 */
#include "frames/frame_adoption.h"

namespace frames {

AdoptedFrame AdoptFrame(const FrameHeader& header, std::optional<std::int32_t> held_sequence) {
    AdoptedFrame frame;
    if (header.status != HeaderStatus::kComplete) return frame;
    if (held_sequence && header.sequence == *held_sequence) {
        frame.adoption = Adoption::kSameFrame;
        return frame;
    }
    if (!header.width || !header.height) {
        frame.adoption = Adoption::kNewFrameNoSize;
        return frame;
    }
    frame.adoption = Adoption::kNewFrame;
    frame.width = *header.width;
    frame.height = *header.height;
    // A 1920 by 1080 frame is 2,073,600 pixels and is shown. A 2048 by 1080 frame is 2,211,840
    // pixels, more than the block holds.
    frame.shown = FrameFitsBlock(frame.width, frame.height);
    return frame;
}

}  // namespace frames
