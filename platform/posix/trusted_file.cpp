#include "platform/posix/trusted_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "platform/posix/folder_walk.h"
#include "platform/posix/system_call.h"
#include "platform/replaceable.h"
#include "platform/trusted_file_seam.h"

namespace platform {
namespace {

using posix::FileDescriptor;
using posix::RetryOnInterrupt;

Replaceable<TrustCheckedHook> g_trust_checked_hook;

// Why `status` may not be trusted, or "": whoever else owns it, or may write it, could put their
// own code where this process runs or loads it. `what` and `shown` name it.
std::string UntrustedOwnerOrMode(const struct stat& status, const char* what,
                                 const std::string& shown) {
    char text[96];
    if (status.st_uid != ::geteuid() && status.st_uid != 0) {
        std::snprintf(text, sizeof text, " is owned by user %u, neither this user nor root",
                      static_cast<unsigned>(status.st_uid));
        return std::string("the ") + what + " " + shown + text;
    }
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        std::snprintf(text, sizeof text, " may be changed by group or others (mode %04o)",
                      static_cast<unsigned>(status.st_mode & 07777));
        return std::string("the ") + what + " " + shown + text;
    }
    return "";
}

std::string UntrustedFolder(const struct stat& status, const std::string& shown) {
    return UntrustedOwnerOrMode(status, "folder", shown);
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
    if (opened.Failed()) return Refused(opened.error, "");
    FileDescriptor file(opened.value);
    struct stat status {};
    if (const auto looked = RetryOnInterrupt([&] { return ::fstat(file.Get(), &status); });
        looked.Failed()) {
        return Refused(looked.error, "");
    }
    if (S_ISLNK(status.st_mode))
        return Refused(EACCES, "the file " + walk.shown + " is a symbolic link");
    if (!S_ISREG(status.st_mode))
        return Refused(EACCES, "the file " + walk.shown + " is not a regular file");
    if (std::string reason = UntrustedOwnerOrMode(status, "file", walk.shown); !reason.empty()) {
        return Refused(EACCES, std::move(reason));
    }
    if (use == TrustedUse::kProgram && (status.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0) {
        char mode[16];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
        return Refused(EACCES, "the file " + walk.shown + " is not executable (mode " + mode + ")");
    }
    if (const TrustCheckedHook* hook = g_trust_checked_hook.Get()) (*hook)(path.c_str());
    TrustedFile trusted;
    trusted.descriptor = std::move(file);
    return trusted;
}

TrustCheckedHook SetTrustCheckedHook(TrustCheckedHook hook) {
    return g_trust_checked_hook.Replace(std::move(hook));
}

}  // namespace platform
