// Reading the header, and the reader's size rule, are the same over both systems' ways of reaching
// the block.
#include <cstring>
#include <string>

#include "apps/common/block_peek.h"

namespace apps {

bool BlockPeek::ReadHeader(char* buffer, contract::FrameHeader& header) const {
    std::memset(buffer, 0, contract::kHeaderSize);
    if (!IsOpen() || !ReadAt(buffer, contract::kHeaderSize, 0)) return false;
    header = contract::ParseFrameHeader(buffer);
    return true;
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
