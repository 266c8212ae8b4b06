#pragma once
// Finding a file by name the way the loader and the kernel will (they follow symbolic links and
// open it by name), but only through what no other user can change: every folder passed and the
// file pass the trust rule, and a link is followed only when this user or root made it. What
// passes is then what they will open, since nobody else can change a step of the way.

#include <string>

#include "platform/posix/file_descriptor.h"

namespace platform::posix {

struct TrustedLookup {
    FileDescriptor file;  // the regular file found, O_PATH; valid only when it passed
    std::string path;  // where it lies, every link resolved: from the current folder when below it
    std::string folder;  // the same path's folder, from the root
    int error = 0;       // ENOENT when nothing is there, EACCES when refused, or the system's error
    std::string reason;  // when refused: why, naming the file, folder or link and the fix
};

// Looks up `path` (from the root, or from the current folder) following at most 40 links. The
// folders that hold the current folder are not judged, as a path is judged from the folder it is
// started in; every other folder on the way is, the current one included.
TrustedLookup LookUpTrusted(const std::string& path);

}  // namespace platform::posix
