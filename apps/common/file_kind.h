#pragma once
// What a name that is not a regular file holds, in words for a log line.

#include <sys/stat.h>

namespace apps {

inline const char* FileKindText(unsigned mode) {
    if (S_ISREG(mode)) return "a regular file";
    if (S_ISDIR(mode)) return "a folder";
#ifndef _WIN32
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISLNK(mode)) return "a symbolic link";
#endif
    return "not a regular file";
}

}  // namespace apps
