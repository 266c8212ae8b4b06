#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "apps/common/posix/output_path.h"
#include "apps/host/host_log_file.h"
#include "platform/posix/file_descriptor.h"
#include "platform/posix/system_call.h"

namespace apps {

std::FILE* OpenLogFile(const std::string& path, std::string& error) {
    using platform::posix::FileDescriptor;
    using platform::posix::RetryOnInterrupt;
    OutputPlace place;
    if (!ReachOutput(path, MissingFolders::kMake, LinkAtName::kFollow, place, error)) return nullptr;
    const std::string shown = place.Path();
    // Whatever is at the name is looked at before it is opened, so that a FIFO or a device is
    // never opened; an existing file is opened without following a link, a new one made without
    // taking over anything planted meanwhile (and then looked for again).
    for (int attempt = 0; attempt < 8; ++attempt) {
        struct stat status {};
        const auto looked = RetryOnInterrupt(
            [&] { return ::fstatat(place.folder.Get(), place.name.c_str(), &status, AT_SYMLINK_NOFOLLOW); });
        if (!looked.Failed()) {
            if (error = RefusedOutputFile(status, shown); !error.empty()) return nullptr;
        }
        constexpr int kFlags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
        auto opened = RetryOnInterrupt([&] { return ::openat(place.folder.Get(), place.name.c_str(), kFlags); });
        if (opened.Failed() && opened.error == ENOENT) {
            opened = RetryOnInterrupt(
                [&] { return ::openat(place.folder.Get(), place.name.c_str(), kFlags | O_CREAT | O_EXCL, 0600); });
            if (opened.Failed() && opened.error == EEXIST) continue;
        }
        if (opened.Failed()) {
            error = shown + ": " + std::strerror(opened.error);
            return nullptr;
        }
        FileDescriptor fd(opened.value);
        if (RetryOnInterrupt([&] { return ::fstat(fd.Get(), &status); }).Failed()) {
            error = shown + ": " + std::strerror(errno);
            return nullptr;
        }
        if (error = RefusedOutputFile(status, shown); !error.empty()) return nullptr;
        // The log tells what this user's host did and where: theirs alone, whatever the umask.
        if ((status.st_mode & 077) != 0) {
            [[maybe_unused]] const auto narrowed =
                RetryOnInterrupt([&] { return ::fchmod(fd.Get(), status.st_mode & 07700); });
        }
        std::FILE* file = ::fdopen(fd.Get(), "a");
        if (!file) {
            error = shown + ": " + std::strerror(errno);
            return nullptr;
        }
        [[maybe_unused]] const int owned_by_file = fd.Release();
        return file;
    }
    error = shown + ": something keeps being planted at its name";
    return nullptr;
}

}  // namespace apps
