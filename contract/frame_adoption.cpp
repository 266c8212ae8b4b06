/*
 * Decides from a parsed header and the sequence a reader holds whether the header names a new
 * frame and whether it is shown. It also gives a writer its next sequence. Every function here is
 * stateless.
 */
#include "contract/frame_adoption.h"

#include <limits>

namespace contract {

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
    frame.shown = FrameFitsBlock(frame.width, frame.height);
    return frame;
}

std::int32_t NextSequence(std::int32_t last) {
    // Worked cases: -1 gives 0, 5 gives 6, and INT32_MAX gives 0.
    return (last < 0 || last == std::numeric_limits<std::int32_t>::max()) ? 0 : last + 1;
}

std::int32_t ContinuedSequence(const FrameHeader& found, std::int32_t own) {
    // Takes the found sequence only when it is larger. If the writer holds 0 and finds 40, it
    // continues from 40, so its next frame is 41.
    return found.status == HeaderStatus::kComplete && found.sequence > own ? found.sequence : own;
}

}  // namespace contract
