#pragma once
// A writer of today, pinned: the order of writes of writer/block_writer.cpp at commit
// 1674245ffeddde301ebc1cbed8939c2756225eae (the file as last changed at dd89634a), before writers
// marked their frames: all the pixels, then "SEQ|quillet|W|H|rgba|frame" with its NUL, no fence
// and no mark. Tests pair it with the reader to show what the reader can and cannot tell of such
// a writer. Nothing here follows later changes of the writers on purpose.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/shared_block.h"

namespace pinned {

class TodaysWriter {
public:
    // Where a write stands when the observer is called.
    enum class Step { kHalfPixels, kPixels };
    using Observer = std::function<void(Step)>;

    // Opens the block of `channel_utf8` (creating it) and goes on from the sequence found there.
    bool Open(std::string_view channel_utf8, std::string& error);
    // Pixels rows in the block's order, then the header with the next sequence number.
    bool Write(std::uint32_t width, std::uint32_t height, const std::uint8_t* pixels, std::string& error);
    // Called inside each write after half the rows and after all of them, before the header.
    void Observe(Observer observer) { observer_ = std::move(observer); }
    std::int32_t Sequence() const { return sequence_; }

private:
    platform::SharedBlock block_;
    std::uint8_t* view_ = nullptr;
    std::int32_t sequence_ = -1;
    Observer observer_;
};

}  // namespace pinned
