#pragma once
// Opening a file that this process will run or load (POSIX systems): only when no other user could
// have planted or changed it, and then used by the descriptor that was checked, never by its name
// again, so nothing can be swapped in between.

#include <string>

#include "platform/posix/file_descriptor.h"

namespace platform {

// What the file will be: a program must also carry an execute bit.
enum class TrustedUse { kModule, kProgram };

// The file opened and checked, or why not.
struct TrustedFile {
    posix::FileDescriptor descriptor;  // O_PATH and close-on-exec; valid only for a trusted file
    int error = 0;       // the system's error, or EACCES for a file or folder not trusted
    std::string reason;  // empty for a plain system error; otherwise why, naming what
};

// Opens `path` following no symbolic link, and keeps it only when the file is a regular file owned
// by this user or root that neither group nor others may change, and every folder from the current
// folder down to it (from the root for a path outside the current folder) is owned by this user or
// root and writable by nobody else, sticky or not. A group write bit counts unless the group is the
// owner's own private group (posix::JudgeWriteAccess). A refusal's reason names the path, its owner,
// group and mode, why, and the command that fixes it.
TrustedFile OpenTrustedFile(const std::string& path, TrustedUse use);

}  // namespace platform
