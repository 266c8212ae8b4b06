#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "apps/common/file_replacement.h"
#include "apps/common/file_replacement_internal.h"
#include "apps/common/file_replacement_seam.h"
#include "apps/common/posix/output_path.h"
#include "platform/posix/file_descriptor.h"
#include "platform/posix/system_call.h"

namespace apps {
namespace {

using platform::posix::FileDescriptor;
using platform::posix::RetryOnInterrupt;

// A name taken by chance (or planted) is passed over for another random one this many times.
constexpr int kNameAttempts = 16;

bool WriteAll(int fd, std::string_view contents, int& error) {
    while (!contents.empty()) {
        const auto written = RetryOnInterrupt([&] { return ::write(fd, contents.data(), contents.size()); });
        if (written.Failed()) {
            error = written.error;
            return false;
        }
        if (written.value == 0) {
            error = EIO;
            return false;
        }
        contents.remove_prefix(static_cast<std::size_t>(written.value));
    }
    return true;
}

// Gives the new, still empty file its owner and mode; on failure, the errno.
int Prepare(int fd, const FileReplacement& how, bool owner_changes) {
    if (owner_changes) {
        const auto owned = RetryOnInterrupt([&] {
            return ::fchown(fd, static_cast<uid_t>(how.owner), static_cast<gid_t>(how.group));
        });
        if (owned.Failed()) return owned.error;
    }
    // After a change of owner (which clears set-id bits) or where the umask must not apply.
    if (owner_changes || how.exact_mode) {
        const auto moded = RetryOnInterrupt([&] { return ::fchmod(fd, static_cast<mode_t>(how.mode & 07777)); });
        if (moded.Failed()) return moded.error;
    }
    return 0;
}

std::string Below(const OutputPlace& place, const std::string& name) {
    return OutputPlace{{}, place.folder_path, name}.Path();
}

}  // namespace

bool ReplaceWholeFile(const std::string& path, std::string_view contents, const FileReplacement& how, std::string& error) {
    OutputPlace place;
    if (!ReachOutput(path, MissingFolders::kRefuse, LinkAtName::kKeep, place, error)) {
        error = "cannot write " + path + ": " + error;
        return false;
    }
    const std::string& name = place.name;
    const FileDescriptor& directory = place.folder;
    // Whatever is at the name is replaced, never written through; but another user's name is left
    // to them: in a folder others may write, it was planted.
    struct stat existing {};
    if (!RetryOnInterrupt([&] { return ::fstatat(directory.Get(), name.c_str(), &existing, AT_SYMLINK_NOFOLLOW); })
             .Failed() &&
        existing.st_uid != ::geteuid()) {
        error = "cannot write " + path + ": " + RefusedOutputFile(existing, place.Path());
        return false;
    }
    const auto remove_temporary = [&](const std::string& temporary) {
        [[maybe_unused]] const auto removed =
            RetryOnInterrupt([&] { return ::unlinkat(directory.Get(), temporary.c_str(), 0); });
    };
    const bool owner_changes = (how.owner >= 0 && static_cast<uid_t>(how.owner) != ::geteuid()) ||
                               (how.group >= 0 && static_cast<gid_t>(how.group) != ::getegid());
    // Until it has its final owner, only this user may open it: a descriptor opened early would
    // outlive the change.
    const mode_t creation_mode = owner_changes ? 0600 : static_cast<mode_t>(how.mode & 0777);
    std::string temporary;
    FileDescriptor file;
    int failure = 0;
    for (int attempt = 0; attempt < kNameAttempts && !file.IsValid(); ++attempt) {
        temporary = replacement_detail::TemporaryNameFor(name);
        const auto opened = RetryOnInterrupt([&] {
            return ::openat(directory.Get(), temporary.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, creation_mode);
        });
        file.Reset(opened.Failed() ? -1 : opened.value);
        failure = opened.error;
        if (failure != EEXIST) break;
    }
    if (!file.IsValid()) {
        error = "cannot write " + Below(place, temporary) + ": " + std::strerror(failure);
        return false;
    }
    const std::string temporary_path = Below(place, temporary);
    failure = Prepare(file.Get(), how, owner_changes);
    if (failure == 0) {
        replacement_detail::NotifyTemporaryCreated(temporary_path);
        if (WriteAll(file.Get(), contents, failure) && how.durable) {
            const auto synced = RetryOnInterrupt([&] { return ::fsync(file.Get()); });
            failure = synced.error;
        }
    }
    // A failed close can report a write the system had deferred.
    if (failure == 0 && ::close(file.Release()) != 0) failure = errno;
    if (failure == 0) {
        const auto renamed = RetryOnInterrupt(
            [&] { return ::renameat(directory.Get(), temporary.c_str(), directory.Get(), name.c_str()); });
        if (renamed.Failed()) {
            error = "cannot replace " + path + ": " + std::strerror(renamed.error);
            remove_temporary(temporary);
            return false;
        }
        // The new name itself survives a crash only once the folder is on disk.
        if (how.durable) {
            [[maybe_unused]] const auto folder_synced = RetryOnInterrupt([&] { return ::fsync(directory.Get()); });
        }
        return true;
    }
    error = "cannot write " + temporary_path + ": " + std::strerror(failure);
    remove_temporary(temporary);
    return false;
}

}  // namespace apps
