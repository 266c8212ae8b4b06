/*
 * Puts a stat mode into words: a regular file, a folder, or neither.
 */
#include <sys/stat.h>

#include "apps/common/file_kind.h"

namespace apps {

const char* FileKindText(unsigned mode) {
    if (S_ISREG(mode)) return "a regular file";
    if (S_ISDIR(mode)) return "a folder";
    return "not a regular file";
}

}  // namespace apps
