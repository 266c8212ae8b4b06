// Reading the header is the same over both systems' ways of reaching the block.
#include <cstring>

#include "apps/common/block_peek.h"

namespace apps {

bool BlockPeek::ReadHeader(char* buffer, frames::FrameHeader& header) const {
    std::memset(buffer, 0, frames::kHeaderSize);
    if (!IsOpen() || !ReadAt(buffer, frames::kHeaderSize, 0)) return false;
    header = frames::ParseFrameHeader(buffer);
    return true;
}

}  // namespace apps
