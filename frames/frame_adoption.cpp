#include "frames/frame_adoption.h"

namespace frames {

Adoption AdoptionOf(const FrameHeader& header, std::optional<std::int32_t> held_sequence) {
    if (header.status != HeaderStatus::kComplete) return Adoption::kNothing;
    if (held_sequence && header.sequence == *held_sequence) return Adoption::kSameFrame;
    if (!header.width || !header.height) return Adoption::kNewFrameNoSize;
    return Adoption::kNewFrame;
}

}  // namespace frames
