/*
 * Opens a file only after the folders on its path and the file itself pass an owner-and-mode
 * check, giving back a descriptor or an error number with a reason. The walk to the containing
 * folder is given UntrustedFolder as its check. The file is then opened relative to that folder
 * with O_PATH and O_NOFOLLOW, so it is neither followed nor read, and its fstat drives the
 * remaining checks. A hook set through SetTrustCheckedHook is told of each path that passes.
 */
#include "platform/posix/trusted_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "platform/posix/folder_walk.h"
#include "platform/posix/system_call.h"
#include "platform/posix/write_access.h"
#include "platform/replaceable.h"
#include "platform/trusted_file_seam.h"

namespace platform {
namespace {

using posix::FileDescriptor;
using posix::RetryOnInterrupt;

Replaceable<TrustCheckedHook> g_trust_checked_hook;

std::string UntrustedFolder(const struct stat& status, const std::string& shown,
                            const std::string& full) {
    return posix::UntrustedOwnerOrMode(status, "folder", shown, full);
}

TrustedFile Refused(int error, std::string reason) {
    TrustedFile file;
    file.error = error;
    file.reason = std::move(reason);
    return file;
}

}  // namespace

TrustedFile OpenTrustedFile(const std::string& path, TrustedUse use) {
    posix::FolderWalk walk = posix::WalkToFolder(path, UntrustedFolder);
    if (!walk.folder.IsValid()) return Refused(walk.error, std::move(walk.reason));
    const auto opened = RetryOnInterrupt([&] {
        return ::openat(walk.folder.Get(), walk.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    });
    // An empty reason leaves the caller only the error number to report.
    if (opened.Failed()) return Refused(opened.error, "");
    FileDescriptor file(opened.value);
    struct stat status {};
    if (const auto looked = RetryOnInterrupt([&] { return ::fstat(file.Get(), &status); });
        looked.Failed()) {
        return Refused(looked.error, "");
    }
    // With O_PATH and O_NOFOLLOW, a link at the name is opened as the link itself, so it is caught
    // here.
    if (S_ISLNK(status.st_mode))
        return Refused(EACCES, "the file " + walk.shown + " is a symbolic link");
    if (!S_ISREG(status.st_mode))
        return Refused(EACCES, "the file " + walk.shown + " is not a regular file");
    if (std::string reason = posix::UntrustedOwnerOrMode(status, "file", walk.shown, walk.full);
        !reason.empty()) {
        return Refused(EACCES, std::move(reason));
    }
    // A program needs at least one execute bit: mode 0644 is refused with "(mode 0644)".
    if (use == TrustedUse::kProgram && (status.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0) {
        char mode[16];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
        return Refused(EACCES, "the file " + walk.shown + " is not executable (mode " + mode + ")");
    }
    // The hook runs only for a file that passed every check, before its descriptor is returned.
    if (const TrustCheckedHook* hook = g_trust_checked_hook.Get()) (*hook)(path.c_str());
    TrustedFile trusted;
    trusted.descriptor = std::move(file);
    return trusted;
}

// Hands back the hook that was set before, so a caller can put it back.
TrustCheckedHook SetTrustCheckedHook(TrustCheckedHook hook) {
    return g_trust_checked_hook.Replace(std::move(hook));
}

}  // namespace platform
