#include <unistd.h>

#include "apps/common/folder_access.h"

namespace apps {

bool FolderIsWritable(const std::string& folder) { return ::access(folder.c_str(), W_OK | X_OK) == 0; }

}  // namespace apps
