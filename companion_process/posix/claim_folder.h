#pragma once
// The folder where companions keep their channel claims on POSIX systems: one that no
// other user can make, take over or plant anything in before us. Every folder on the way is
// opened by descriptor without following links, and must belong to this user or root and be
// closed to writing by others (or sticky, as /tmp is, where others cannot move what is ours).

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/posix/file_descriptor.h"

namespace companion_process {

// "user 1001 (name)", the name when the user database has one.
std::string DescribeUser(uid_t uid);

// Where a claim folder may be, best first.
struct ClaimFolderCandidate {
    enum class Kind {
        kRuntime,  // $XDG_RUNTIME_DIR itself, used only when it is this user's and closed to others
        kHome,     // ".cache/quillet" made 0700 inside a home of this user's
        kTemp,     // "quillet-<uid>" made 0700 inside the temporary folder
    };
    Kind kind;
    std::string path;
};

// This user's candidates: $XDG_RUNTIME_DIR, $HOME, the home in the user database, then $TMPDIR or
// /tmp; unset and empty variables are left out.
std::vector<ClaimFolderCandidate> ClaimFolderCandidatesOfThisUser();

struct ClaimFolder {
    platform::posix::FileDescriptor folder;  // invalid when no candidate was safe
    std::string path;                        // for messages
    // One line for each candidate passed over and why, e.g. another user holding the folder.
    std::vector<std::string> passed_over;
};

// Opens the first candidate that is safe, making the folders it needs.
ClaimFolder OpenClaimFolder(const std::vector<ClaimFolderCandidate>& candidates);

}  // namespace companion_process
