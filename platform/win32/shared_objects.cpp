#include "platform/shared_objects.h"

namespace platform {

// Named sections have no listing and no file.
std::vector<std::string> ListSharedObjects(const std::string& /*prefix*/) { return {}; }

std::optional<SharedObjectFacts> LookAtSharedObject(const std::string& /*object_name*/) { return std::nullopt; }

std::string SharedObjectPath(const std::string& /*object_name*/) { return {}; }

}  // namespace platform
