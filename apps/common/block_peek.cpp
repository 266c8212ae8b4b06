// The live blocks' names and the channels they encode.
#include "apps/common/block_peek.h"

#include <cctype>

#include "platform/shared_objects.h"

namespace apps {
namespace {

constexpr const char* kBlockPrefix = "/PCQuillet";

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::string Folded(const std::string& channel) {
    std::string folded;
    for (const char c : channel) {
        if (c != '{' && c != '}') folded += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return folded;
}

}  // namespace

std::string ChannelOfObjectName(const std::string& object_name) {
    const std::string prefix = kBlockPrefix;
    if (object_name.rfind(prefix, 0) != 0) return "";
    std::string channel;
    for (std::size_t i = prefix.size(); i < object_name.size(); ++i) {
        if (object_name[i] == '%' && i + 2 < object_name.size() && HexValue(object_name[i + 1]) >= 0 &&
            HexValue(object_name[i + 2]) >= 0) {
            channel += static_cast<char>(HexValue(object_name[i + 1]) * 16 + HexValue(object_name[i + 2]));
            i += 2;
        } else {
            channel += object_name[i];
        }
    }
    return channel;
}

std::vector<LiveBlock> ListLiveBlocks() {
    std::vector<LiveBlock> blocks;
    for (const std::string& object_name : platform::ListSharedObjects(kBlockPrefix)) {
        blocks.push_back({object_name, ChannelOfObjectName(object_name)});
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
