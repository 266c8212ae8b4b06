#include "apps/common/link_resolution.h"

namespace apps {

// Links on Windows need a privilege to make; the path is used as given.
bool ResolveLinks(const std::string& path, std::string& resolved, std::string&) {
    resolved = path;
    return true;
}

}  // namespace apps
