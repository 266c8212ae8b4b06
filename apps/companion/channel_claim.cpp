#include "apps/companion/channel_claim.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace apps {
namespace {

#ifndef _WIN32
// A folder we may keep claims in: a real folder (not a link), ours, closed to group and others.
bool IsPrivateFolder(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() &&
           (status.st_mode & 077) == 0;
}
#endif

std::uint64_t Fnv1a(const std::string& text, std::uint64_t basis) {
    std::uint64_t hash = basis;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001B3ull;
    }
    return hash;
}

}  // namespace

#ifndef _WIN32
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
#endif

std::string ClaimFileName(const std::string& channel) {
    // Two differently seeded 64-bit hashes: channels that share any prefix still differ.
    char name[64];
    std::snprintf(name, sizeof name, "quillet-companion-%016llx%016llx.lock",
                  static_cast<unsigned long long>(Fnv1a(channel, 0xCBF29CE484222325ull)),
                  static_cast<unsigned long long>(Fnv1a(channel, 0x84222325CBF29CE4ull)));
    return name;
}

#ifdef _WIN32
ClaimResult ClaimChannel(const std::string& channel, ClaimHandle& claim, std::string& error) {
    // "Local\\": the session's namespace, where only this user's processes run.
    const std::string name = "Local\\" + ClaimFileName(channel);
    ClaimHandle mutex(::CreateMutexA(nullptr, FALSE, name.c_str()));
    if (!mutex.IsValid()) {
        error = "cannot make the mutex " + name + ": system error " + std::to_string(::GetLastError());
        return ClaimResult::kFailed;
    }
    if (::GetLastError() == ERROR_ALREADY_EXISTS) return ClaimResult::kTaken;
    claim = std::move(mutex);
    return ClaimResult::kClaimed;
}
#else
ClaimResult ClaimChannel(const std::string& channel, ClaimHandle& claim, std::string& error) {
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

#endif

}  // namespace apps
