/*
 * Names the kind of file a stat mode describes, as a phrase with its article, for use inside error
 * messages.
 */
#include <sys/stat.h>

#include "apps/common/file_kind.h"

namespace apps {

const char* FileKindText(unsigned mode) {
    if (S_ISREG(mode)) return "a regular file";
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISLNK(mode)) return "a symbolic link";
    return "not a regular file";
}

}  // namespace apps
