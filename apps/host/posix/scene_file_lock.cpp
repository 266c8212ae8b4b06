#include "apps/host/scene_file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/posix/file_descriptor.h"
#include "platform/posix/system_call.h"

namespace apps {

using platform::posix::FileDescriptor;
using platform::posix::RetryOnInterrupt;

struct SceneFileLock::Held {
    FileDescriptor fd;
    std::string path;
};

SceneFileLock::SceneFileLock() = default;

SceneFileLock::~SceneFileLock() { Release(); }

SceneFileLock::Result SceneFileLock::Acquire(const std::string& resolved_scene_file, std::string& error) {
    Release();
    const std::string lock_path = resolved_scene_file + ".lock";
    // A releasing holder removes the lock file; a lock taken on a removed file is taken again.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Nothing planted at the name is followed or blocks: a link fails, a FIFO is refused below.
        const auto opened = RetryOnInterrupt([&] {
            return ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
        });
        if (opened.Failed()) {
            error = "cannot make the lock " + lock_path + ": " + std::strerror(opened.error);
            const bool folder_refused = opened.error == EACCES || opened.error == EROFS || opened.error == EPERM;
            return folder_refused ? Result::kFolderNotWritable : Result::kFailed;
        }
        FileDescriptor fd(opened.value);
        struct stat held {};
        if (RetryOnInterrupt([&] { return ::fstat(fd.Get(), &held); }).Failed() || !S_ISREG(held.st_mode)) {
            error = "cannot make the lock " + lock_path + ": something other than a file is at its name";
            return Result::kFailed;
        }
        const auto locked = RetryOnInterrupt([&] { return ::flock(fd.Get(), LOCK_EX | LOCK_NB); });
        if (locked.Failed()) {
            char holder[32] = {};
            const ssize_t got = RetryOnInterrupt([&] { return ::pread(fd.Get(), holder, sizeof holder - 1, 0); }).value;
            if (locked.error == EWOULDBLOCK) {
                error = "another host" + (got > 0 ? " (process " + std::string(holder) + ")" : std::string()) +
                        " is using " + resolved_scene_file + "; only one host may use a scene file at a time";
                return Result::kBusy;
            }
            error = "cannot lock " + lock_path + ": " + std::strerror(locked.error);
            return Result::kFailed;
        }
        struct stat named {};
        if (!RetryOnInterrupt([&] { return ::lstat(lock_path.c_str(), &named); }).Failed() &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
            const std::string pid = std::to_string(::getpid());
            // The process id is only a courtesy to whoever is refused; the lock holds without it.
            if (!RetryOnInterrupt([&] { return ::ftruncate(fd.Get(), 0); }).Failed()) {
                [[maybe_unused]] const auto written =
                    RetryOnInterrupt([&] { return ::pwrite(fd.Get(), pid.data(), pid.size(), 0); });
            }
            held_ = std::make_unique<Held>(Held{std::move(fd), lock_path});
            return Result::kHeld;
        }
    }
    error = "cannot lock " + lock_path + ": it keeps being replaced";
    return Result::kFailed;
}

void SceneFileLock::Release() {
    if (!held_) return;
    // Removed while still locked, so no other host takes a lock on a name about to go.
    [[maybe_unused]] const auto removed = RetryOnInterrupt([&] { return ::unlink(held_->path.c_str()); });
    held_.reset();
}

}  // namespace apps
