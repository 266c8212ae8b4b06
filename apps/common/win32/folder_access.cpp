/*
 * Makes the output folder and any missing parents, then checks write access with _access mode 2.
 */
#include <io.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "apps/common/folder_access.h"

namespace apps {

bool FolderIsWritable(const std::string& folder) { return ::_access(folder.c_str(), 2) == 0; }

bool MakeOutputFolder(const std::string& folder, std::string& error) {
    std::error_code failure;
    std::filesystem::create_directories(folder, failure);
    if (!failure && FolderIsWritable(folder)) return true;
    // With no creation error, the reason is the errno left by _access.
    error = folder + ": " + (failure ? failure.message() : std::string(std::strerror(errno)));
    return false;
}

}  // namespace apps
