#include "apps/host/loaded_object_check.h"

namespace apps {

// The Windows host judges no file by owner and mode (its modules are not checked either): nothing
// to tell.
std::vector<std::string> UntrustedLoadedObjects(const std::string&) {
    return {};
}

}  // namespace apps
