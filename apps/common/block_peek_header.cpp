// The reader's rules over the system's look at the block: which block it takes, its size rule and
// its header grammar.
#include <cstring>
#include <string>
#include <utility>

#include "apps/common/block_peek.h"

namespace apps {

bool BlockPeek::ReadHeader(char* buffer, contract::FrameHeader& header) const {
    std::memset(buffer, 0, contract::kHeaderSize);
    if (!IsOpen() || !ReadAt(buffer, contract::kHeaderSize, 0)) return false;
    header = contract::ParseFrameHeader(buffer);
    return true;
}

ReaderVerdict BlockPeek::JudgeAsReader() {
    platform::PeekTaken taken = block_.TakeAsReader();
    if (!taken.taken) return {false, taken.not_ready, std::move(taken.reason)};
    return JudgeSize(Size());
}

ReaderVerdict BlockPeek::JudgeSize(std::size_t size) {
    ReaderVerdict verdict;
    verdict.usable = size >= contract::kBlockSize;
    if (!verdict.usable) {
        verdict.reason = "the block is " + std::to_string(size) + " bytes, smaller than the " +
                         std::to_string(contract::kBlockSize) + " a reader maps: it cannot be read";
    }
    return verdict;
}

}  // namespace apps
