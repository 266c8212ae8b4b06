#pragma once
// Who besides its owner may change a file or folder: the one rule by which every path that is run,
// loaded or passed through is judged. A group write bit is harmless when the group is its owner's
// own private group (a user private group: the same name and id as the owner's primary group, no
// other member, and no other user's primary group), as umask 002 systems make them.

#include <sys/stat.h>

#include <string>

namespace platform::posix {

struct WriteAccess {
    bool group_may_write = false;   // the group's write bit counts
    bool others_may_write = false;  // the write bit of others is set
    std::string group_why;          // why a group write bit counts
};

// Judges `status` by the account databases in use.
WriteAccess JudgeWriteAccess(const struct stat& status);

// Why `status` may not be trusted by this user, or "": an owner other than this user or root, or
// a write bit that counts. `what` ("file", "folder") and `shown` name it as the reason starts
// ("the folder plugins ..."); `full` is the path a command to fix it takes.
std::string UntrustedOwnerOrMode(const struct stat& status, const char* what,
                                 const std::string& shown, const std::string& full);

// `path` as one word for a POSIX shell.
std::string ShellWord(const std::string& path);

}  // namespace platform::posix
