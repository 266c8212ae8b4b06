#include <io.h>

#include "apps/common/folder_access.h"

namespace apps {

bool FolderIsWritable(const std::string& folder) { return ::_access(folder.c_str(), 2) == 0; }

}  // namespace apps
