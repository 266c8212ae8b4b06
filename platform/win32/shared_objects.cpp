#include "platform/shared_objects.h"

namespace platform {

// Named sections have no listing and no file.
std::vector<std::string> ListSharedObjects(const std::string& /*prefix*/) { return {}; }

void VisitSharedObjects(const std::string& /*prefix*/,
                        const std::function<void(const std::string&, const SharedObjectFacts&)>& /*visit*/) {}

std::optional<SharedObjectFacts> LookAtSharedObject(const std::string& /*object_name*/) { return std::nullopt; }

std::string SharedObjectPath(const std::string& /*object_name*/) { return {}; }

}  // namespace platform
