#include "platform/shared_objects.h"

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

}  // namespace platform
