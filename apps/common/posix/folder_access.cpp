/*
 * Checks whether a folder can be written and entered, and makes an output folder through the walk
 * of output_path.h before asking the same of the folder it reached.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "apps/common/folder_access.h"
#include "apps/common/posix/output_path.h"

namespace apps {

// access judges by the real user and group ids, while MakeOutputFolder asks with the effective
// ones through AT_EACCESS.
bool FolderIsWritable(const std::string& folder) { return ::access(folder.c_str(), W_OK | X_OK) == 0; }

bool MakeOutputFolder(const std::string& folder, std::string& error) {
    platform::posix::FileDescriptor made;
    if (!ReachOutputFolder(folder, MissingFolders::kMake, made, error)) return false;
    // Asked of the folder reached, not of its name again.
    if (::faccessat(made.Get(), ".", W_OK | X_OK, AT_EACCESS) == 0) return true;
    error = folder + ": " + std::strerror(errno);
    return false;
}

}  // namespace apps
