#pragma once
// Whether this process may make files in a folder.

#include <string>

namespace apps {

// True when the system lets this process create files in `folder` (errno tells why not).
bool FolderIsWritable(const std::string& folder);

}  // namespace apps
