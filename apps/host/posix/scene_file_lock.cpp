#include "apps/host/scene_file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "apps/common/escaped_text.h"
#include "apps/common/posix/output_path.h"
#include "platform/posix/file_descriptor.h"
#include "platform/posix/system_call.h"

namespace apps {

using platform::posix::FileDescriptor;
using platform::posix::RetryOnInterrupt;

namespace {

// A holder's process id is a few digits; anything longer in the file is not one.
constexpr std::size_t kLongestHolderText = 24;

bool SameFile(const struct stat& one, const struct stat& other) {
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

}  // namespace

struct SceneFileLock::Held {
    FileDescriptor fd;
    OutputPlace place;
    struct stat status {};
};

SceneFileLock::SceneFileLock() = default;

SceneFileLock::~SceneFileLock() { Release(); }

SceneFileLock::Result SceneFileLock::Acquire(const std::string& resolved_scene_file, std::string& error) {
    Release();
    const std::string lock_path = resolved_scene_file + ".lock";
    const auto not_guarded = [&](const std::string& why) {
        error = "the scene file " + resolved_scene_file + " is not guarded against a second host: " + why;
        return Result::kNotGuarded;
    };
    OutputPlace place;
    std::string refused;
    if (!ReachOutput(lock_path, MissingFolders::kRefuse, LinkAtName::kKeep, place, refused)) {
        return not_guarded(refused);
    }
    const std::string shown = place.Path();
    // A releasing holder removes the lock file; a lock taken on a removed file is taken again.
    for (int attempt = 0; attempt < 100; ++attempt) {
        struct stat named {};
        const auto looked = RetryOnInterrupt(
            [&] { return ::fstatat(place.folder.Get(), place.name.c_str(), &named, AT_SYMLINK_NOFOLLOW); });
        if (!looked.Failed()) {
            if (named.st_nlink == 0) continue;  // removed by its last holder while looked at
            if (std::string reason = RefusedOutputFile(named, shown); !reason.empty()) return not_guarded(reason);
        }
        // A new lock is made, never taken over; nothing planted at the name is followed or blocks.
        constexpr int kFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
        const auto opened = RetryOnInterrupt([&] {
            return looked.Failed() ? ::openat(place.folder.Get(), place.name.c_str(), kFlags | O_CREAT | O_EXCL, 0600)
                                   : ::openat(place.folder.Get(), place.name.c_str(), kFlags);
        });
        if (opened.Failed() && (opened.error == EEXIST || opened.error == ENOENT)) continue;
        if (opened.Failed()) {
            error = "cannot make the lock " + shown + ": " + std::strerror(opened.error);
            const bool folder_refused = opened.error == EACCES || opened.error == EROFS || opened.error == EPERM;
            return folder_refused ? Result::kFolderNotWritable : Result::kFailed;
        }
        FileDescriptor fd(opened.value);
        struct stat held {};
        if (RetryOnInterrupt([&] { return ::fstat(fd.Get(), &held); }).Failed()) {
            error = "cannot lock " + shown + ": " + std::strerror(errno);
            return Result::kFailed;
        }
        // Removed by its last holder since it was opened: not a file with a second name, just gone.
        if (held.st_nlink == 0) continue;
        if (std::string reason = RefusedOutputFile(held, shown); !reason.empty()) return not_guarded(reason);
        const auto locked = RetryOnInterrupt([&] { return ::flock(fd.Get(), LOCK_EX | LOCK_NB); });
        if (locked.Failed()) {
            if (locked.error != EWOULDBLOCK) {
                error = "cannot lock " + shown + ": " + std::strerror(locked.error);
                return Result::kFailed;
            }
            char holder[kLongestHolderText + 1] = {};
            const ssize_t got = RetryOnInterrupt([&] { return ::pread(fd.Get(), holder, sizeof holder, 0); }).value;
            // Whatever the file holds is shown only as text, escaped and cut short.
            const std::string text =
                got > 0 ? EscapedText(std::string_view(holder, static_cast<std::size_t>(got)), kLongestHolderText)
                        : std::string();
            error = "another host" + (text.empty() ? std::string() : " (process " + text + ")") + " is using " +
                    resolved_scene_file + "; only one host may use a scene file at a time";
            return Result::kBusy;
        }
        if (RetryOnInterrupt([&] {
                return ::fstatat(place.folder.Get(), place.name.c_str(), &named, AT_SYMLINK_NOFOLLOW);
            }).Failed() ||
            !SameFile(held, named)) {
            continue;
        }
        const std::string pid = std::to_string(::getpid());
        // The process id is only a courtesy to whoever is refused; the lock holds without it.
        if (!RetryOnInterrupt([&] { return ::ftruncate(fd.Get(), 0); }).Failed()) {
            [[maybe_unused]] const auto written =
                RetryOnInterrupt([&] { return ::pwrite(fd.Get(), pid.data(), pid.size(), 0); });
        }
        held_ = std::make_unique<Held>(Held{std::move(fd), std::move(place), held});
        return Result::kHeld;
    }
    error = "cannot lock " + shown + ": it keeps being replaced";
    return Result::kFailed;
}

void SceneFileLock::Release() {
    if (!held_) return;
    // Removed while still locked, so no other host takes a lock on a name about to go; and only
    // while the name is still the file held.
    struct stat named {};
    if (!RetryOnInterrupt([&] {
            return ::fstatat(held_->place.folder.Get(), held_->place.name.c_str(), &named, AT_SYMLINK_NOFOLLOW);
        }).Failed() &&
        SameFile(named, held_->status)) {
        [[maybe_unused]] const auto removed =
            RetryOnInterrupt([&] { return ::unlinkat(held_->place.folder.Get(), held_->place.name.c_str(), 0); });
    }
    held_.reset();
}

}  // namespace apps
