#pragma once
// What a source may hold on to, counted from outside the module by quillet-host --validate.

#include <set>
#include <string>

namespace apps {

struct Resources {
    int descriptors = 0;
    int mappings = 0;
    int block_mappings = 0;
    int children = 0;
    int block_names = 0;
    long live_blocks = 0;

    bool operator==(const Resources&) const = default;
    std::string Describe() const;
};

// Counts this process's resources. Block names are counted for `channels` only (other processes
// may hold theirs); `live_blocks` is the fake host's allocator's count.
Resources CountResources(const std::set<std::wstring>& channels, long live_blocks);

}  // namespace apps
