/*
 * Lists and inspects the shared-memory objects whose names start with a prefix, by reading the
 * folder that holds their names. ListSharedObjects returns the matching names in sorted order.
 * VisitSharedObjects hands each match's size, owner, permission bits and regular-file flag to a
 * callback, looked at without following links. LookAtSharedObject gives the same facts for one
 * name. Where the system keeps no such folder, all three give nothing.
 */
#include "platform/shared_objects.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>

#include "platform/posix/file_descriptor.h"
#include "platform/posix/shared_object_name.h"
#include "platform/posix/system_call.h"

namespace platform {
namespace {

SharedObjectFacts FactsOf(const struct stat& status) {
    return SharedObjectFacts{static_cast<std::uint64_t>(status.st_size), static_cast<std::uint32_t>(status.st_uid),
                             static_cast<unsigned>(status.st_mode & 07777), S_ISREG(status.st_mode)};
}

}  // namespace

std::vector<std::string> ListSharedObjects(const std::string& prefix) {
    std::vector<std::string> names;
    const std::string& folder = posix::SharedObjectFolder();
    if (folder.empty()) return names;
    std::error_code failure;
    // With an error code, a folder that cannot be opened gives an empty loop instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator(folder, failure)) {
        std::string object_name = "/" + entry.path().filename().string();
        // A match at position 0 means the name starts with the prefix: "/AB" matches "/A", and an
        // empty prefix matches every name.
        if (object_name.rfind(prefix, 0) == 0) names.push_back(std::move(object_name));
    }
    // Folder order is unspecified; sorting makes the result stable.
    std::sort(names.begin(), names.end());
    return names;
}

void VisitSharedObjects(const std::string& prefix,
                        const std::function<void(const std::string& object_name, const SharedObjectFacts& facts)>& visit) {
    const std::string& folder = posix::SharedObjectFolder();
    if (folder.empty()) return;
    posix::FileDescriptor opened(posix::RetryOnInterrupt([&] {
        return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }).value);
    if (!opened.IsValid()) return;
    // The stream owns the descriptor from here on.
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(opened.Get()), ::closedir);
    if (!listing) return;
    // The descriptor is released only once fdopendir succeeds; if it fails, the FileDescriptor
    // still closes it.
    static_cast<void>(opened.Release());
    const int folder_fd = ::dirfd(listing.get());
    std::string object_name;
    while (const dirent* entry = ::readdir(listing.get())) {
        // Unlike directory_iterator, readdir also returns "." and "..", which become "/." and
        // "/.." and pass only a prefix they match.
        object_name.assign("/").append(entry->d_name);
        if (object_name.compare(0, prefix.size(), prefix) != 0) continue;
        struct stat status {};
        // Looked at from the folder, never opened nor followed: it may be anyone's, and anything.
        if (posix::RetryOnInterrupt([&] {
                return ::fstatat(folder_fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW);
            }).Failed()) {
            // An entry removed between readdir and fstatat is skipped.
            continue;
        }
        visit(object_name, FactsOf(status));
    }
}

std::string SharedObjectPath(const std::string& object_name) { return posix::SharedObjectPath(object_name); }

std::optional<SharedObjectFacts> LookAtSharedObject(const std::string& object_name) {
    struct stat status {};
    if (!posix::LookAtObjectName(object_name, status)) return std::nullopt;
    return FactsOf(status);
}

}  // namespace platform
