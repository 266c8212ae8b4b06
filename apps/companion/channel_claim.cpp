#include "apps/companion/channel_claim.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace apps {
namespace {

// A folder we may keep claims in: a real folder (not a link), ours, closed to group and others.
bool IsPrivateFolder(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() &&
           (status.st_mode & 077) == 0;
}

std::uint64_t Fnv1a(const std::string& text, std::uint64_t basis) {
    std::uint64_t hash = basis;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001B3ull;
    }
    return hash;
}

}  // namespace

std::string ClaimFolder(std::string& error) {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime && IsPrivateFolder(runtime)) {
        return runtime;
    }
    const std::string fallback = "/tmp/quillet-" + std::to_string(::geteuid());
    if (::mkdir(fallback.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "cannot make " + fallback + ": " + std::strerror(errno);
        return "";
    }
    if (!IsPrivateFolder(fallback)) {
        error = fallback + " is not a folder of this user closed to others";
        return "";
    }
    return fallback;
}

std::string ClaimFileName(const std::string& channel) {
    // Two differently seeded 64-bit hashes: channels that share any prefix still differ.
    char name[64];
    std::snprintf(name, sizeof name, "quillet-companion-%016llx%016llx.lock",
                  static_cast<unsigned long long>(Fnv1a(channel, 0xCBF29CE484222325ull)),
                  static_cast<unsigned long long>(Fnv1a(channel, 0x84222325CBF29CE4ull)));
    return name;
}

ClaimResult ClaimChannel(const std::string& channel, platform::posix::FileDescriptor& claim, std::string& error) {
    const std::string folder = ClaimFolder(error);
    if (folder.empty()) return ClaimResult::kFailed;
    const std::string path = folder + "/" + ClaimFileName(channel);
    platform::posix::FileDescriptor file(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.IsValid()) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return ClaimResult::kFailed;
    }
    if (::flock(file.Get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return ClaimResult::kTaken;
        error = "cannot lock " + path + ": " + std::strerror(errno);
        return ClaimResult::kFailed;
    }
    claim = std::move(file);
    return ClaimResult::kClaimed;
}

}  // namespace apps
