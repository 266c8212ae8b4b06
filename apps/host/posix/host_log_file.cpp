#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "apps/common/file_kind.h"
#include "apps/common/link_resolution.h"
#include "apps/host/host_log_file.h"
#include "platform/posix/file_descriptor.h"
#include "platform/posix/system_call.h"

namespace apps {

std::FILE* OpenLogFile(const std::string& path, std::string& error) {
    using platform::posix::FileDescriptor;
    using platform::posix::RetryOnInterrupt;
    std::string resolved;
    if (!ResolveLinks(path, resolved, error)) return nullptr;
    std::error_code folder_failure;
    std::filesystem::create_directories(std::filesystem::path(resolved).parent_path(), folder_failure);
    // Whatever is at the name is looked at before it is opened, so that a FIFO or a device is
    // never opened; an existing file is opened without following a link, a new one made without
    // taking over anything planted meanwhile (and then looked for again).
    for (int attempt = 0; attempt < 8; ++attempt) {
        struct stat status {};
        if (!RetryOnInterrupt([&] { return ::lstat(resolved.c_str(), &status); }).Failed() && !S_ISREG(status.st_mode)) {
            error = path + " is " + FileKindText(status.st_mode) + ", not a regular file";
            return nullptr;
        }
        constexpr int kFlags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
        auto opened = RetryOnInterrupt([&] { return ::open(resolved.c_str(), kFlags); });
        if (opened.Failed() && opened.error == ENOENT) {
            opened = RetryOnInterrupt([&] { return ::open(resolved.c_str(), kFlags | O_CREAT | O_EXCL, 0666); });
            if (opened.Failed() && opened.error == EEXIST) continue;
        }
        if (opened.Failed()) {
            error = path + ": " + (opened.error == ENOENT && folder_failure
                                       ? "its folder cannot be made: " + folder_failure.message()
                                       : std::string(std::strerror(opened.error)));
            return nullptr;
        }
        FileDescriptor fd(opened.value);
        if (RetryOnInterrupt([&] { return ::fstat(fd.Get(), &status); }).Failed() || !S_ISREG(status.st_mode)) {
            error = path + " is " + FileKindText(status.st_mode) + ", not a regular file";
            return nullptr;
        }
        std::FILE* file = ::fdopen(fd.Get(), "a");
        if (!file) {
            error = path + ": " + std::strerror(errno);
            return nullptr;
        }
        [[maybe_unused]] const int owned_by_file = fd.Release();
        return file;
    }
    error = path + ": something keeps being planted at its name";
    return nullptr;
}

}  // namespace apps
