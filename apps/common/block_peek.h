#pragma once
// A read-only look at a live frame block by its object name (platform::PeekedBlock), judged by the
// plug-in's reader's rules, and the live blocks the system lists.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "contract/block_layout.h"
#include "contract/header_grammar.h"
#include "platform/peeked_block.h"

namespace apps {

struct LiveBlock {
    std::string object_name;  // "/PCQuillet..."
    std::string channel;      // the channel the name encodes, or the name when it encodes none
};

// The frame blocks whose names exist now, sorted by name; none on Windows, which offers no
// listing of sections.
std::vector<LiveBlock> ListLiveBlocks();

// A live channel that differs from `channel` only in braces or letter case; empty when none.
std::string SimilarLiveChannel(const std::string& channel);

// What the plug-in's reader, run by this user, makes of a block: whether it takes the block and
// can map it, by the reader's own rules.
struct ReaderVerdict {
    bool usable = false;
    bool not_ready = false;  // not usable for now: being made, or locked exclusively by a holder
    std::string reason;      // why not
};

class BlockPeek {
public:
    using Opened = platform::PeekedBlock::Opened;

    // Opens the object read-only; `error` tells why when the result is not kYes.
    Opened Open(const std::string& object_name, std::string& error) { return block_.Open(object_name, error); }
    void Close() { block_.Close(); }
    bool IsOpen() const { return block_.IsOpen(); }

    // Judges the open block as the plug-in's reader would: whether it takes the block
    // (platform::PeekedBlock::TakeAsReader), then whether it can map it.
    ReaderVerdict JudgeAsReader();
    // Whether the name still leads to the object that was opened (not removed or replaced).
    bool StillNamed() const { return block_.StillNamed(); }

    std::size_t Size() const { return block_.Size(); }
    // Who owns it; nothing on Windows.
    std::optional<platform::ObjectOwner> Owner() const { return block_.Owner(); }

    // The header as a reader parses it; false when the block holds fewer than its bytes.
    // `buffer` must hold contract::kHeaderSize bytes and outlive the header's text.
    bool ReadHeader(char* buffer, contract::FrameHeader& header) const;
    bool ReadAt(void* buffer, std::size_t length, std::size_t offset) const {
        return block_.ReadAt(buffer, length, offset);
    }

private:
    // The reader maps the whole block, so one that is smaller cannot be read at all.
    static ReaderVerdict JudgeSize(std::size_t size);

    platform::PeekedBlock block_;
};

}  // namespace apps
