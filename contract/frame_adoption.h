#pragma once
// When a reader takes a header's frame as a new one, and whether it makes a texture of it: the
// rule the plug-in's reader follows, and the one the tools that watch or explain a block apply.

#include <cstdint>
#include <optional>

#include "contract/header_grammar.h"

namespace contract {

// The sequence a reader holds before its first frame: a header that still carries it is not new.
constexpr std::int32_t kFreshReaderSequence = -1;

enum class Adoption {
    kNothing,        // the header is not complete: it names no frame
    kSameFrame,      // the sequence the reader holds: nothing changes
    kNewFrameNoSize, // a new sequence, but its width or height lies outside the 32-bit range
    kNewFrame,       // a new frame, of the header's width and height
};

struct AdoptedFrame {
    Adoption adoption = Adoption::kNothing;
    std::int32_t width = 0;  // the header's, for kNewFrame
    std::int32_t height = 0;
    // A refresh makes a texture of it: a new frame whose size is positive and fits the block.
    bool shown = false;
};

// What a reader holding `held_sequence` takes from `header`; with none, as a reader holding any
// other sequence would.
AdoptedFrame AdoptFrame(const FrameHeader& header, std::optional<std::int32_t> held_sequence);

// The writer's side. The sequence after `last`: never kFreshReaderSequence (a first frame so
// numbered would go unseen), and after the largest it wraps to 0.
std::int32_t NextSequence(std::int32_t last);
// The sequence a writer that holds `own` goes on from after finding `found` in the block, so that
// the first frame of a restarted writer is always new to a reader.
std::int32_t ContinuedSequence(const FrameHeader& found, std::int32_t own);

}  // namespace contract
