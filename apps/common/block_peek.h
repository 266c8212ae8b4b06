#pragma once
// A read-only look at a live frame block by its object name (platform::PeekedBlock), judged by the
// plug-in's reader's rules, and the live blocks the system lists.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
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
    // Which object is open, to tell it from one made anew under the same name.
    std::optional<platform::ObjectIdentity> Identity() const { return block_.Identity(); }
    bool ReadAt(void* buffer, std::size_t length, std::size_t offset) const {
        return block_.ReadAt(buffer, length, offset);
    }

private:
    // The reader maps the whole block, so one that is smaller cannot be read at all.
    static ReaderVerdict JudgeSize(std::size_t size);

    platform::PeekedBlock block_;
};

// A copy of the frame a block's header names, taken whole when the writer lets it: the header,
// then (unless the writer marks the frame as being written) the pixels, then the header again;
// the copy is whole when both header reads are the same text. A frame being written, or one
// whose header changed under the copy, is tried again after `gap`, up to `tries` tries. The last
// try copies even a frame being written, so there is always a picture to show.
struct FrameCopy {
    enum class Result {
        kWhole,       // the pixels are those of the header's frame
        kMaybeTorn,   // no try found the frame whole: the pixels are the last try's, possibly torn
        kNoFrame,     // the header names no frame that fits the block
        kUnreadable,  // the header or pixels could not be read (the block shrank, or is too small)
    };
    Result result = Result::kUnreadable;
    int tries = 0;   // tries made
    int marked = 0;  // tries that found the frame being written and copied nothing
    int torn = 0;    // copies whose header changed under them
    std::int32_t width = 0, height = 0;
    std::vector<std::uint8_t> pixels;  // width * height * 4 bytes as the block holds them, bottom row first
};

struct FrameCopyOptions {
    int tries = 10;  // at least one is made
    std::chrono::milliseconds gap{5};
    // For tests, to write meanwhile: called before each try reads the header, and after each
    // copy's pixels are read, before the header is read again. `try_number` counts from 1.
    std::function<void(int try_number)> before_try;
    std::function<void(int try_number)> after_pixels;
};

// `buffer` (contract::kHeaderSize bytes) receives the header of the copy and `header` its parse:
// the last header read before the pixels.
FrameCopy CopyWholeFrame(const BlockPeek& block, const FrameCopyOptions& options, char* buffer,
                         contract::FrameHeader& header);

}  // namespace apps
