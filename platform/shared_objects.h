#pragma once
// The shared-memory objects that exist now, as the system lists them. Windows keeps no listing of
// named sections and no file for them: there both come back empty.

#include <string>
#include <vector>

namespace platform {

// The object names ("/PCQuillet...") that begin with `prefix`, sorted.
std::vector<std::string> ListSharedObjects(const std::string& prefix);

// The file an object name stands at, for tools and tests that look at it from outside; empty where
// the system keeps no such file.
std::string SharedObjectPath(const std::string& object_name);

}  // namespace platform
