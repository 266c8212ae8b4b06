#include "apps/common/block_peek.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "contract/block_name.h"
#include "platform/posix/block_holding.h"
#include "platform/posix/system_call.h"

namespace apps {
namespace {

// Where the system keeps the names of shared-memory objects.
constexpr const char* kSharedMemoryFolder = "/dev/shm";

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
    std::error_code failure;
    for (const auto& entry : std::filesystem::directory_iterator(kSharedMemoryFolder, failure)) {
        const std::string object_name = "/" + entry.path().filename().string();
        if (object_name.rfind(prefix, 0) != 0) continue;
        // A name the encoder could not have made is shown as it is.
        blocks.push_back({object_name, contract::ChannelOfObjectName(object_name).value_or(object_name)});
    }
    std::sort(blocks.begin(), blocks.end(), [](const LiveBlock& a, const LiveBlock& b) { return a.object_name < b.object_name; });
    return blocks;
}

std::string SimilarLiveChannel(const std::string& channel) {
    const std::string wanted = Folded(channel);
    for (const LiveBlock& block : ListLiveBlocks()) {
        if (block.channel != channel && Folded(block.channel) == wanted) return block.channel;
    }
    return "";
}

void BlockPeek::Close() {
    accepted_ = false;
    fd_.Reset();
}

ReaderVerdict BlockPeek::JudgeAsReader() {
    ReaderVerdict verdict;
    if (!IsOpen()) {
        verdict.reason = "the block is not open";
        return verdict;
    }
    if (!accepted_) {
        struct stat status {};
        const platform::BlockOpen accepted =
            platform::posix::AcceptBlock(fd_.Get(), object_name_, status, verdict.reason);
        if (accepted != platform::BlockOpen::kOpened) {
            verdict.not_ready = accepted == platform::BlockOpen::kNotReady;
            return verdict;
        }
        // A holder closing in this instant finds our lock and leaves the name: rare, and harmless,
        // as the next holder to close removes it.
        static_cast<void>(platform::posix::RetryOnInterrupt([&] { return ::flock(fd_.Get(), LOCK_UN); }));
        if (status.st_size == 0) {
            // Its creator is about to size it, or a reader will once no one holds it.
            verdict.not_ready = true;
            verdict.reason = "shared memory " + object_name_ + " is not sized yet";
            return verdict;
        }
        accepted_ = true;
    }
    return JudgeSize(Size());
}

BlockPeek::Opened BlockPeek::Open(const std::string& object_name, std::string& error) {
    Close();
    // Without O_NONBLOCK, opening a FIFO planted at the name would wait for a writer for ever.
    const auto opened = platform::posix::RetryOnInterrupt(
        [&] { return ::shm_open(object_name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0); });
    fd_.Reset(opened.value);
    if (opened.Failed()) {
        error = std::strerror(opened.error);
        return opened.error == ENOENT ? Opened::kMissing : Opened::kFailed;
    }
    struct stat status {};
    if (::fstat(fd_.Get(), &status) != 0) {
        error = std::strerror(errno);
        Close();
        return Opened::kFailed;
    }
    if (!S_ISREG(status.st_mode)) {
        error = "not a shared-memory object (a FIFO, device or folder stands at its name)";
        Close();
        return Opened::kNotARegularFile;
    }
    object_name_ = object_name;
    device_ = status.st_dev;
    inode_ = status.st_ino;
    owner_ = status.st_uid;
    mode_ = status.st_mode & 07777;
    return Opened::kYes;
}

bool BlockPeek::StillNamed() const {
    if (!IsOpen()) return false;
    struct stat held {};
    held.st_dev = device_;
    held.st_ino = inode_;
    return platform::posix::NameLeadsTo(object_name_, held);
}

std::size_t BlockPeek::Size() const {
    struct stat status {};
    if (!IsOpen() || ::fstat(fd_.Get(), &status) != 0) return 0;
    return static_cast<std::size_t>(status.st_size);
}

bool BlockPeek::ReadAt(void* buffer, std::size_t length, std::size_t offset) const {
    auto* bytes = static_cast<char*>(buffer);
    while (length > 0) {
        const ssize_t got = platform::posix::RetryOnInterrupt(
            [&] { return ::pread(fd_.Get(), bytes, length, static_cast<off_t>(offset)); }).value;
        if (got <= 0) return false;
        bytes += got;
        length -= static_cast<std::size_t>(got);
        offset += static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace apps
