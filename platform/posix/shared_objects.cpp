#include "platform/shared_objects.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/posix/shared_object_name.h"

namespace platform {

std::vector<std::string> ListSharedObjects(const std::string& prefix) {
    std::vector<std::string> names;
    const std::string& folder = posix::SharedObjectFolder();
    if (folder.empty()) return names;
    std::error_code failure;
    for (const auto& entry : std::filesystem::directory_iterator(folder, failure)) {
        std::string object_name = "/" + entry.path().filename().string();
        if (object_name.rfind(prefix, 0) == 0) names.push_back(std::move(object_name));
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string SharedObjectPath(const std::string& object_name) { return posix::SharedObjectPath(object_name); }

std::optional<SharedObjectFacts> LookAtSharedObject(const std::string& object_name) {
    struct stat status {};
    if (!posix::LookAtObjectName(object_name, status)) return std::nullopt;
    return SharedObjectFacts{static_cast<std::uint64_t>(status.st_size), static_cast<std::uint32_t>(status.st_uid),
                             static_cast<unsigned>(status.st_mode & 07777), S_ISREG(status.st_mode)};
}

}  // namespace platform
