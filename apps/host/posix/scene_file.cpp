#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <new>
#include <vector>

#include "apps/common/file_kind.h"
#include "apps/common/file_replacement.h"
#include "apps/common/posix/output_path.h"
#include "apps/host/scene_file.h"
#include "apps/host/scene_file_internal.h"
#include "platform/posix/file_descriptor.h"
#include "platform/posix/system_call.h"

namespace apps {
namespace {

namespace fs = std::filesystem;
using platform::posix::FileDescriptor;
using platform::posix::RetryOnInterrupt;

std::string Reason(int error) { return std::strerror(error); }

// What is at a name in a folder, opened only when it is a regular file, and then without following
// a link or waiting for a writer.
struct AtName {
    enum Kind { kMissing, kFile, kOther, kError } kind = kError;
    FileDescriptor fd;
    struct stat status {};
    int error = 0;
};

AtName OpenAtName(int folder, const std::string& name, int access) {
    AtName found;
    const auto looked =
        RetryOnInterrupt([&] { return ::fstatat(folder, name.c_str(), &found.status, AT_SYMLINK_NOFOLLOW); });
    if (looked.Failed()) {
        found.kind = looked.error == ENOENT ? AtName::kMissing : AtName::kError;
        found.error = looked.error;
        return found;
    }
    if (!S_ISREG(found.status.st_mode)) {
        found.kind = AtName::kOther;
        return found;
    }
    const auto opened = RetryOnInterrupt([&] {
        return ::openat(folder, name.c_str(), access | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    });
    if (opened.Failed()) {
        found.kind = opened.error == ENOENT ? AtName::kMissing : AtName::kError;
        found.error = opened.error;
        return found;
    }
    found.fd.Reset(opened.value);
    // Checked again on what was opened: the name may have changed hands since it was looked at.
    if (RetryOnInterrupt([&] { return ::fstat(found.fd.Get(), &found.status); }).Failed() ||
        !S_ISREG(found.status.st_mode)) {
        found.kind = AtName::kOther;
        found.fd.Reset();
        return found;
    }
    found.kind = AtName::kFile;
    return found;
}

// At most kLargestSceneFile + 1 bytes from the start, so that a file that grew past the limit is
// told from one that reached it. False with the errno when reading fails; may run out of memory.
bool ReadBounded(int fd, std::string& text, int& error) {
    constexpr std::size_t kChunk = std::size_t{64} << 10;
    text.clear();
    while (text.size() <= kLargestSceneFile) {
        const std::size_t done = text.size();
        text.resize(done + kChunk);
        const auto got = RetryOnInterrupt(
            [&] { return ::pread(fd, text.data() + done, kChunk, static_cast<off_t>(done)); });
        if (got.Failed()) {
            error = got.error;
            return false;
        }
        text.resize(done + static_cast<std::size_t>(got.value));
        if (got.value == 0) break;
    }
    return true;
}

bool InGroup(gid_t group) {
    if (group == ::getegid()) return true;
    const int count = ::getgroups(0, nullptr);
    if (count <= 0) return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    const int got = ::getgroups(count, groups.data());
    for (int i = 0; i < got; ++i) {
        if (groups[static_cast<std::size_t>(i)] == group) return true;
    }
    return false;
}

// Whether a file made by this process can be given the owner and group of `status`.
bool CanKeepOwner(const struct stat& status) {
    return ::geteuid() == 0 || (status.st_uid == ::geteuid() && InGroup(status.st_gid));
}

// Temporaries of saves that were killed before their rename: this host holds the file's lock, so
// none of them is in use.
void RemoveLeftoverTemporaries(const fs::path& folder, const std::string& name) {
    std::error_code failure;
    for (const auto& entry : fs::directory_iterator(folder, failure)) {
        const std::string candidate = entry.path().filename().string();
        if (!IsReplacementTemporaryOf(name, candidate)) continue;
        struct stat status {};
        if (!RetryOnInterrupt([&] { return ::lstat(entry.path().c_str(), &status); }).Failed() &&
            S_ISREG(status.st_mode) && status.st_uid == ::geteuid()) {
            [[maybe_unused]] const auto removed = RetryOnInterrupt([&] { return ::unlink(entry.path().c_str()); });
        }
    }
}

bool WriteAllAt(int fd, const std::string& text, int& error) {
    std::size_t done = 0;
    while (done < text.size()) {
        const auto written = RetryOnInterrupt(
            [&] { return ::pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done)); });
        if (written.Failed() || written.value == 0) {
            error = written.Failed() ? written.error : EIO;
            return false;
        }
        done += static_cast<std::size_t>(written.value);
    }
    return true;
}

}  // namespace

struct SceneFile::Held {
    // Held from load to exit: its lock keeps a second host away whichever name it uses.
    FileDescriptor file;
    bool writable = false;
    struct stat loaded_status {};
};

SceneFile::SceneFile() : held_(std::make_unique<Held>()) {}

SceneFile::~SceneFile() = default;

SceneFile::Loading SceneFile::Load(const std::string& path, std::unique_ptr<SceneDocument>& document,
                                   std::string& message, WhenMissing when_missing) {
    path_ = path;
    document.reset();
    OutputPlace place;
    if (!ReachOutput(path, MissingFolders::kRefuse, LinkAtName::kFollow, place, message)) return Loading::kRefused;
    resolved_ = place.Path();
    const std::string& name = place.name;
    const FileDescriptor& folder = place.folder;

    // Whether this user may write the file is asked of the file itself, by opening it so.
    AtName found = OpenAtName(folder.Get(), name, O_RDWR);
    held_->writable = found.kind == AtName::kFile;
    if (found.kind == AtName::kError &&
        (found.error == EACCES || found.error == EPERM || found.error == EROFS || found.error == ETXTBSY)) {
        found = OpenAtName(folder.Get(), name, O_RDONLY);
    }
    switch (found.kind) {
    case AtName::kMissing:
        break;
    case AtName::kOther:
        message = found.status.st_uid == ::geteuid() || found.status.st_uid == 0
                      ? path + " is " + FileKindText(found.status.st_mode) + ", not a scene file; it is not read"
                      : RefusedOutputFile(found.status, resolved_);
        return Loading::kRefused;
    case AtName::kError:
        message = path + ": " + Reason(found.error);
        return Loading::kRefused;
    case AtName::kFile:
        // Root's file (an installation's) is read and never written; another user's, or one with
        // two names, is not this host's to use.
        if (::geteuid() != 0 && found.status.st_uid == 0) {
            held_->writable = false;
        } else if (std::string reason = RefusedOutputFile(found.status, resolved_); !reason.empty()) {
            message = reason;
            return Loading::kRefused;
        }
        if (static_cast<std::size_t>(found.status.st_size) > kLargestSceneFile) {
            message = path + " holds " + std::to_string(found.status.st_size) + " bytes, more than the " +
                      scene_file_detail::SizeLimitText() + " a scene file may hold; it is not read";
            return Loading::kRefused;
        }
        break;
    }

    if (found.kind == AtName::kMissing && when_missing == WhenMissing::kLeaveIt) return Loading::kMissing;
    if (!TakeNameLock(message)) return Loading::kNotDone;
    if (found.kind == AtName::kMissing) return Loading::kMissing;
    // Locked by the file itself too, so that a host using another of its names is kept away.
    if (const auto locked = RetryOnInterrupt([&] { return ::flock(found.fd.Get(), LOCK_EX | LOCK_NB); });
        locked.Failed() && locked.error == EWOULDBLOCK) {
        message = "another host is using " + path + " through another of its names; only one host may use a scene "
                  "file at a time";
        return Loading::kNotDone;
    }

    try {
        int error = 0;
        if (!ReadBounded(found.fd.Get(), loaded_text_, error)) {
            message = "cannot read " + path + ": " + Reason(error);
            return Loading::kNotDone;
        }
    } catch (const std::bad_alloc&) {
        message = "out of memory while reading " + path + " (" + std::to_string(found.status.st_size) + " bytes)";
        return Loading::kNotDone;
    }
    if (loaded_text_.size() > kLargestSceneFile) {
        message = path + " grew past the " + scene_file_detail::SizeLimitText() +
                  " a scene file may hold while it was read; it is not read";
        return Loading::kRefused;
    }
    existed_ = true;
    held_->loaded_status = found.status;
    held_->file = std::move(found.fd);
    if ((held_->loaded_status.st_mode & 0222) == 0) {
        not_saved_ = path + " is read-only; it will not be written back";
        not_saved_by_choice_ = true;
    } else if (!held_->writable) {
        not_saved_ = "the configuration cannot be saved: this user may not write " + path;
    }
    return scene_file_detail::Parse(path, loaded_text_, document, message);
}

SceneFile::Saving SceneFile::Save(const SceneDocument& document, std::string& message) {
    if (!not_saved_.empty()) {
        message = not_saved_;
        return Saving::kFailed;
    }
    std::string text;
    try {
        text = SerializeSceneConfiguration(document);
    } catch (const std::bad_alloc&) {
        message = "out of memory while writing " + path_;
        return Saving::kFailed;
    }
    OutputPlace place;
    std::string refused;
    if (!ReachOutput(resolved_, MissingFolders::kRefuse, LinkAtName::kKeep, place, refused)) {
        message = "cannot write " + path_ + ": " + refused;
        return Saving::kFailed;
    }
    const fs::path full(resolved_);
    const std::string& name = place.name;
    const FileDescriptor& folder = place.folder;

    // What is on disk now against what was loaded: an edit made meanwhile is never overwritten.
    AtName now = OpenAtName(folder.Get(), name, O_RDONLY);
    bool changed = now.kind == AtName::kOther || now.kind == AtName::kError;
    if (now.kind == AtName::kFile) {
        std::string current;
        int error = 0;
        changed = !existed_ || static_cast<std::size_t>(now.status.st_size) > kLargestSceneFile ||
                  !ReadBounded(now.fd.Get(), current, error) || current != loaded_text_;
    }
    if (changed) {
        const std::string beside = BesideSceneFile(resolved_);
        FileReplacement how;
        if (existed_) {
            // No more readable than the file: by its owner only when the copy cannot have its owner.
            how.mode = held_->loaded_status.st_mode & (CanKeepOwner(held_->loaded_status) ? 0666 : 0600);
            how.exact_mode = true;
            if (CanKeepOwner(held_->loaded_status)) {
                how.owner = held_->loaded_status.st_uid;
                how.group = held_->loaded_status.st_gid;
            }
        }
        std::string error;
        if (!ReplaceWholeFile(beside, text, how, error)) {
            message = path_ + " changed on disk since the host loaded it and is left as it is; the host's "
                      "configuration could not be written beside it: " + error;
            return Saving::kFailed;
        }
        message = path_ + " changed on disk since the host loaded it and is left as it is; the host's "
                  "configuration is in " + beside;
        return Saving::kWrittenBeside;
    }

    if (now.kind == AtName::kFile) {
        if (std::string reason = RefusedOutputFile(now.status, resolved_); !reason.empty()) {
            message = "cannot save " + path_ + ": " + reason;
            return Saving::kFailed;
        }
    }
    if (now.kind == AtName::kFile && !CanKeepOwner(now.status)) {
        // A new file would lose the file's group: the file itself is rewritten, once the new text
        // is safe beside it.
        FileDescriptor writer;
        const auto opened = RetryOnInterrupt([&] {
            return ::openat(folder.Get(), name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        });
        struct stat opened_status {};
        if (opened.Failed()) {
            message = "cannot write " + path_ + ": " + Reason(opened.error);
            return Saving::kFailed;
        }
        writer.Reset(opened.value);
        if (RetryOnInterrupt([&] { return ::fstat(writer.Get(), &opened_status); }).Failed() ||
            opened_status.st_dev != now.status.st_dev || opened_status.st_ino != now.status.st_ino) {
            message = "cannot write " + path_ + ": it was replaced while being saved";
            return Saving::kFailed;
        }
        const std::string beside = BesideSceneFile(resolved_);
        std::string error;
        if (!ReplaceWholeFile(beside, text, FileReplacement{now.status.st_mode & 0600, true, -1, -1}, error)) {
            message = "cannot save " + path_ + ": " + error;
            return Saving::kFailed;
        }
        int failure = 0;
        if (WriteAllAt(writer.Get(), text, failure)) {
            failure = RetryOnInterrupt([&] { return ::ftruncate(writer.Get(), static_cast<off_t>(text.size())); }).error;
            if (failure == 0) failure = RetryOnInterrupt([&] { return ::fsync(writer.Get()); }).error;
        }
        if (failure != 0) {
            message = "cannot write " + path_ + " in place: " + Reason(failure) + "; the configuration is in " + beside;
            return Saving::kFailed;
        }
        [[maybe_unused]] const auto removed = RetryOnInterrupt([&] { return ::unlink(beside.c_str()); });
        message = "saved " + path_ + " in place (its group is kept)";
        return Saving::kSaved;
    }

    RemoveLeftoverTemporaries(full.parent_path(), name);
    FileReplacement how;
    const struct stat* kept = now.kind == AtName::kFile ? &now.status : existed_ ? &held_->loaded_status : nullptr;
    // A new file is its owner's alone, whatever the umask; an existing one keeps its mode.
    how.mode = kept ? kept->st_mode & 07777 : 0600;
    how.exact_mode = true;
    if (kept) {
        how.owner = kept->st_uid;
        how.group = kept->st_gid;
    }
    std::string error;
    if (!ReplaceWholeFile(resolved_, text, how, error)) {
        message = error;
        return Saving::kFailed;
    }
    message = "saved " + path_;
    return Saving::kSaved;
}

}  // namespace apps
