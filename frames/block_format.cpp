/*
 * Makes a channel's block name from the wide prefix and asks the platform for the system's name
 * for that block.
 */
#include "frames/block_format.h"

#include "platform/shared_block.h"

namespace frames {

std::wstring BlockName(const String& channel) {
    return std::wstring(kBlockNamePrefix) + channel.Array();
}

std::string BlockObjectName(const String& channel) {
    return platform::BlockObjectName(BlockName(channel));
}

}  // namespace frames
