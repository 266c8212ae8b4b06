#include "apps/host/posix/validation_resources.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>

#include "contract/block_name.h"
#include "host/string.h"
#include "platform/shared_objects.h"

namespace apps {
namespace {

namespace fs = std::filesystem;

int CountEntries(const char* folder) {
    std::error_code failure;
    const auto entries = fs::directory_iterator(folder, failure);
    return failure ? -1 : static_cast<int>(std::distance(fs::begin(entries), fs::end(entries)));
}

// Mappings of files and shared memory, and of those the blocks'. Anonymous mappings are left out:
// allocators (AddressSanitizer's above all) make and keep them as they please.
std::pair<int, int> CountMappings() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    std::pair<int, int> count{0, 0};
    // Every block's file begins so: the object name of the empty channel.
    const std::string block_path_prefix = platform::SharedObjectPath(contract::SystemBlockName(""));
    while (std::getline(maps, line)) {
        // address permissions offset device inode [path]
        std::istringstream fields(line);
        std::string address, permissions, offset, device, inode;
        fields >> address >> permissions >> offset >> device >> inode;
        if (inode == "0") continue;
        ++count.first;
        count.second += !block_path_prefix.empty() && line.find(block_path_prefix) != std::string::npos ? 1 : 0;
    }
    return count;
}

int CountChildren() {
    const std::string self = std::to_string(::getpid());
    int count = 0;
    std::error_code failure;
    for (const auto& entry : fs::directory_iterator("/proc", failure)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // pid (comm) state ppid ...: the command may hold spaces and parentheses, so read after the last ')'.
        const std::size_t close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(text.substr(close + 1));
        std::string state, parent;
        rest >> state >> parent;
        count += parent == self ? 1 : 0;
    }
    return count;
}

int CountBlockNames(const std::set<std::wstring>& channels) {
    int block_names = 0;
    for (const std::wstring& channel : channels) {
        const std::string name = contract::SystemBlockName(Utf8FromWide(channel.data(), channel.size()));
        const std::string path = platform::SharedObjectPath(name);
        block_names += name.size() < 256 && !path.empty() && ::access(path.c_str(), F_OK) == 0 ? 1 : 0;
    }
    return block_names;
}

}  // namespace

std::string Resources::Describe() const {
    return std::to_string(descriptors) + " descriptors, " + std::to_string(mappings) + " file mappings (" +
           std::to_string(block_mappings) + " of blocks), " +
           std::to_string(children) + " children, " + std::to_string(block_names) + " block names, " +
           std::to_string(live_blocks) + " allocator blocks";
}

Resources CountResources(const std::set<std::wstring>& channels, long live_blocks) {
    const int block_names = CountBlockNames(channels);
    const auto [mappings, block_mappings] = CountMappings();
    return {CountEntries("/proc/self/fd"), mappings, block_mappings, CountChildren(), block_names, live_blocks};
}

}  // namespace apps
