#include "platform/shared_objects.h"

namespace platform {

// Named sections have no listing and no file.
std::vector<std::string> ListSharedObjects(const std::string& /*prefix*/) { return {}; }

std::string SharedObjectPath(const std::string& /*object_name*/) { return {}; }

}  // namespace platform
