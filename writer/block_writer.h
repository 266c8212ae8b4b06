#pragma once
// The writer's side of the frame block, kept once for every writer we ship: the C library and
// FrameWriter. Failures are WriteResult codes with a message; nothing throws.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contract/header_grammar.h"
#include "platform/shared_block.h"
#include "writer/write_result.h"
#include "writer/write_steps.h"

namespace writer {

enum class RowOrder { kTopFirst, kBottomFirst };

class BlockWriter {
public:
    // How often a writer makes sure the block's name still leads to the block it writes into.
    static constexpr std::int32_t kNameCheckIntervalMs = 1000;
    // Tries, a millisecond apart, at a block another holder is creating or removing.
    static constexpr int kOpenAttempts = 100;

    // Creates or opens the block of `channel_utf8`; kOk with `writer` set, or an error with
    // `message` filled.
    static WriteResult Open(std::string_view channel_utf8, std::unique_ptr<BlockWriter>& writer,
                            std::string& message);

    // Writes one frame in three steps, fenced from one another: the mark (the last header marked
    // "writing=1"; before the first frame in a block, the mark of the header found there, if it
    // can be marked), the pixels bottom row first as the block holds them, and the header with the
    // next sequence number, "writing=0" and the write stamp taken just before it, then
    // `captured_ns` as the capture stamp when it is given and not negative. `stride` 0 means rows
    // without gaps. Nothing is written when the frame is refused.
    WriteResult Write(std::uint32_t width, std::uint32_t height, const void* pixels, std::size_t stride,
                      RowOrder order, std::optional<std::int64_t> captured_ns, std::string& message);

    // Texts of the header fields readers skip (1, 4, 5, then up to seven more, which go after the
    // stamps); each non-empty, without '|' or NUL, and not beginning as a mark or a stamp does.
    // kFrameSize with `message` otherwise, and nothing changes.
    WriteResult SetTextFields(std::vector<std::string> fields, std::string& message);
    // Writes a header of exactly this text (cut at the header's size), for tests of hostile blocks.
    // The writer's next frame marks its own last header all the same.
    WriteResult WriteRawHeader(std::string_view text, std::string& message);

    std::int32_t Sequence() const { return sequence_; }

    // Tells `observer` of each step of every later Write, with `context`; null stops it.
    void ObserveSteps(WriteStepObserver observer, void* context) {
        step_observer_ = observer;
        step_context_ = context;
    }

private:
    explicit BlockWriter(std::string system_name) : name_(std::move(system_name)) {}
    // Opens what the name leads to now, in place of the block held before.
    WriteResult OpenBlock(std::string& message);
    // Now and then: when the name leads elsewhere (the block was removed, or made anew by someone
    // else), opens what it leads to now, as every reader will.
    WriteResult KeepBlockCurrent(std::string& message);
    std::uint8_t* View(std::string& message);
    // Runs `write` on the mapped block inside an access; false when the block shrank under it.
    template <typename Body>
    WriteResult WriteInAccess(Body&& write, std::string& message);
    // What to write before this frame's pixels, read from the mapped block `view` when this
    // writer has written nothing into it yet; nothing when there is nothing to mark.
    std::optional<std::string> Mark(const std::uint8_t* view) const;
    void Reached(WriteStep step) const {
        if (step_observer_) step_observer_(step, step_context_);
    }

    std::string name_;  // the system's name for the block, UTF-8
    platform::SharedBlock block_;
    std::int32_t sequence_ = -1;
    // The last header this writer wrote into the block it holds; empty before its first frame there.
    std::string last_header_;
    std::uint32_t last_name_check_ = 0;
    bool name_lost_ = false;  // the name leads elsewhere and opening it failed
    std::vector<std::string> text_fields_{std::begin(contract::kDefaultTextFields),
                                          std::end(contract::kDefaultTextFields)};
    WriteStepObserver step_observer_ = nullptr;
    void* step_context_ = nullptr;
};

}  // namespace writer
