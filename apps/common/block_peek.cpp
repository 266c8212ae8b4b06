// The live blocks' names and the channels they encode.
#include "apps/common/block_peek.h"

#include <cctype>

#include "contract/block_name.h"
#include "platform/shared_objects.h"

namespace apps {
namespace {

std::string Folded(const std::string& channel) {
    std::string folded;
    for (const char c : channel) {
        if (c != '{' && c != '}') folded += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return folded;
}

}  // namespace

std::vector<LiveBlock> ListLiveBlocks() {
    const std::string prefix = contract::ObjectName(contract::kBlockNamePrefix);
    std::vector<LiveBlock> blocks;
    for (const std::string& object_name : platform::ListSharedObjects(prefix)) {
        // A name the encoder could not have made is shown as it is.
        blocks.push_back({object_name, contract::ChannelOfObjectName(object_name).value_or(object_name)});
    }
    return blocks;
}

std::string SimilarLiveChannel(const std::string& channel) {
    const std::string wanted = Folded(channel);
    for (const LiveBlock& block : ListLiveBlocks()) {
        if (block.channel != channel && Folded(block.channel) == wanted) return block.channel;
    }
    return "";
}

}  // namespace apps
