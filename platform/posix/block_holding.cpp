/*
 * Decides whether a reader accepts a shared-memory object that someone else opened, and how a
 * holder gives one up. AcceptBlock judges type, owner and write bits from fstat before it tries a
 * non-blocking shared flock, so an object of another user is reported without ever touching its
 * lock. LetGo asks for the lock exclusively, which succeeds only when no other holder is left, and
 * removes the name only if it still leads to the held object. DescribeUser and TakenReason give
 * the words for a kTaken result.
 */
#include "platform/posix/block_holding.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/posix/shared_object_name.h"
#include "platform/posix/system_call.h"

namespace platform::posix {

// Looks the name up with getpwuid_r and grows the buffer fourfold on each ERANGE. A suggestion of
// 1024 is tried at 1024, 4096, 16384 and 65536 bytes before it gives up.
std::string DescribeUser(uid_t uid) {
    const std::string number = "uid " + std::to_string(uid);
    long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when the system sets no limit, and 4096 is used then.
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 4096);
    passwd entry{};
    passwd* found = nullptr;
    // getpwuid_r returns its error instead of setting errno; ERANGE asks for a larger buffer.
    for (int attempt = 0; attempt < 4; ++attempt) {
        const int result = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
        if (result != ERANGE) break;
        buffer.resize(buffer.size() * 4);
    }
    // A null `found` means either no entry or a failed lookup, and both give the bare number.
    if (!found || !entry.pw_name || entry.pw_name[0] == '\0') return number;
    return std::string(entry.pw_name) + " (" + number + ")";
}

std::string TakenReason(const std::string& object_name, uid_t owner) {
    return "the channel is taken: shared memory " + object_name + " belongs to another user, " +
           DescribeUser(owner);
}

BlockOpen AcceptBlock(int fd, const std::string& object_name, struct stat& status, std::string& error) {
    if (const auto inspected = RetryOnInterrupt([&] { return ::fstat(fd, &status); }); inspected.Failed()) {
        error = "cannot inspect shared memory " + object_name + ": " + std::strerror(inspected.error);
        return BlockOpen::kRefused;
    }
    // Type and owner before any lock: a lock held by a stranger must not make us wait.
    if (!S_ISREG(status.st_mode)) {
        error = "refusing shared memory " + object_name + ": not a regular shared-memory object";
        return BlockOpen::kRefused;
    }
    // Another user's object is kTaken rather than kRefused, with the owner named, so a reader can
    // tell a channel in use apart from a bad object.
    if (status.st_uid != ::geteuid()) {
        error = TakenReason(object_name, status.st_uid);
        return BlockOpen::kTaken;
    }
    // Any write bit for group or others refuses the object, even when this user owns it.
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        error = "refusing shared memory " + object_name + ": writable by group or others";
        return BlockOpen::kRefused;
    }
    // LOCK_NB makes flock fail with EWOULDBLOCK instead of waiting while an exclusive lock is
    // held. On success the shared lock stays on `fd` for the caller.
    if (const auto claimed = RetryOnInterrupt([&] { return ::flock(fd, LOCK_SH | LOCK_NB); }); claimed.Failed()) {
        // Only this case is kNotReady, a state the caller may try again later.
        if (claimed.error == EWOULDBLOCK) {
            error = "shared memory " + object_name +
                    " is locked exclusively by another process (its last holder closing it, or someone "
                    "keeping it from readers)";
            return BlockOpen::kNotReady;
        }
        error = "cannot claim shared memory " + object_name + ": " + std::strerror(claimed.error);
        return BlockOpen::kRefused;
    }
    return BlockOpen::kOpened;
}

void LetGo(int fd, const std::string& object_name, const struct stat& held) {
    // The exclusive lock is granted only when no other descriptor keeps a shared one. When it
    // fails, or `fd` is invalid, the name is left for the last holder to remove.
    if (fd < 0 || RetryOnInterrupt([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }).Failed()) return;
    // Comparing with `held` keeps a newer object made at the same name from losing its name.
    if (!NameLeadsTo(object_name, held)) return;
    // A name already gone is as good as removed.
    static_cast<void>(RetryOnInterrupt([&] { return ::shm_unlink(object_name.c_str()); }));
}

}  // namespace platform::posix
