/*
 * Claims a channel on POSIX systems by holding an exclusive flock on one file per channel inside
 * the claim folder. ClaimSpace keeps the opened folder; TryClaim opens or creates the file
 * relative to that folder descriptor, checks its owner and type, locks it without waiting, then
 * checks that the name still leads to the locked file. On success the claim keeps its own copy of
 * the folder descriptor, the locked file and the name. Release removes the name only while it
 * still leads to the held file and only then drops the lock.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "companion_process/channel_claim.h"
#include "companion_process/posix/claim_folder.h"
#include "companion_process/posix/claim_space_in_folder.h"
#include "platform/posix/system_call.h"

namespace companion_process {

using platform::posix::FileDescriptor;
using platform::posix::RetryOnInterrupt;

namespace {

// Device and inode identify a file whatever name leads to it, so this tells whether a name still
// leads to the file that is held.
bool SameFile(const struct stat& one, const struct stat& other) {
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// With an empty folder the message names only the file; otherwise it joins them with "/".
ClaimResult TakenByAnotherUser(const std::string& folder, const std::string& name, const struct stat& found,
                               std::string& error) {
    const std::string path = folder.empty() ? name : folder + "/" + name;
    error = "the claim file " + path + " belongs to " + DescribeUser(found.st_uid) + ", not to this user";
    return ClaimResult::kTakenByAnotherUser;
}

}  // namespace

// The folder is a descriptor of the claim's own, so Release can remove the name in the same folder
// after the ClaimSpace is gone; the lock lasts only while `file` stays open.
struct ChannelClaim::Held {
    FileDescriptor folder;
    FileDescriptor file;
    std::string name;
};

struct ClaimSpace::Place {
    FileDescriptor folder;
    std::string path;  // for messages; may be empty
};

ChannelClaim::ChannelClaim() = default;
ChannelClaim::ChannelClaim(ChannelClaim&& other) noexcept = default;
// A claim is let go when its object ends.
ChannelClaim::~ChannelClaim() { Release(); }

// The current claim is let go before the other's is taken, so it is not kept past the assignment;
// the self check keeps a claim from letting go of itself.
ChannelClaim& ChannelClaim::operator=(ChannelClaim&& other) noexcept {
    if (this != &other) {
        Release();
        held_ = std::move(other.held_);
    }
    return *this;
}

bool ChannelClaim::IsHeld() const { return held_ && held_->file.IsValid(); }

void ChannelClaim::Release() {
    if (!held_) return;
    const Held& claim = *held_;
    // Removed while the lock is still held, and only when the name still leads to the file we
    // hold: a claimer that locks this file after us finds it gone from the name and tries again.
    struct stat held {}, named {};
    // If either look fails, the name is left in place and the claim is still dropped below.
    if (!RetryOnInterrupt([&] { return ::fstat(claim.file.Get(), &held); }).Failed() &&
        !RetryOnInterrupt([&] {
             return ::fstatat(claim.folder.Get(), claim.name.c_str(), &named, AT_SYMLINK_NOFOLLOW);
         }).Failed() &&
        SameFile(held, named)) {
        // A failed removal is ignored: the file left behind is simply locked by the next claimer.
        static_cast<void>(RetryOnInterrupt([&] { return ::unlinkat(claim.folder.Get(), claim.name.c_str(), 0); }));
    }
    // Dropping the Held drops the file descriptor, and with it the lock.
    held_.reset();
}

ClaimSpace::ClaimSpace(std::unique_ptr<Place> place) : place_(std::move(place)) {}
ClaimSpace::ClaimSpace(ClaimSpace&& other) noexcept = default;
ClaimSpace& ClaimSpace::operator=(ClaimSpace&& other) noexcept = default;
ClaimSpace::~ClaimSpace() = default;

// No checks are made here; the caller's folder is used as given.
ClaimSpace ClaimSpaceInFolder(FileDescriptor folder, std::string path) {
    return ClaimSpace(std::make_unique<ClaimSpace::Place>(ClaimSpace::Place{std::move(folder), std::move(path)}));
}

// When no candidate opens, `problem` gets one "; " part for each candidate passed over, and the
// space returned is unusable, so TryClaim then reports kFailed.
ClaimSpace ClaimSpace::OfThisUser(std::string& problem) {
    ClaimFolder found = OpenClaimFolder(ClaimFolderCandidatesOfThisUser());
    if (!found.folder.IsValid()) {
        problem = "no folder of this user's own for channel claims";
        for (const std::string& line : found.passed_over) problem += "; " + line;
        return ClaimSpace(nullptr);
    }
    return ClaimSpaceInFolder(std::move(found.folder), std::move(found.path));
}

bool ClaimSpace::IsUsable() const { return place_ && place_->folder.IsValid(); }

ClaimResult ClaimSpace::TryClaim(const std::string& channel, ChannelClaim& claim, std::string& error) const {
    if (!IsUsable()) {
        error = "no claim folder";
        return ClaimResult::kFailed;
    }
    // The file name comes from the channel alone, so every claimer of one channel meets at the
    // same file.
    const std::string name = ClaimFileName(channel);
    // A holder lets go by removing the file: the name then leads to a new file, which is tried
    // once more. Bounded, so companions that come and go without end cannot hold this one here.
    constexpr int kAttempts = 8;
    // Each turn of the loop handles one file under the name; only a file removed between the open
    // and the lock starts another turn.
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        // Another user's file is looked at, never opened: whatever it is, it is not our claim.
        struct stat found {};
        // When the look fails (e.g. ENOENT), the code goes on to the open, which makes the file.
        const auto seen = RetryOnInterrupt(
            [&] { return ::fstatat(place_->folder.Get(), name.c_str(), &found, AT_SYMLINK_NOFOLLOW); });
        if (!seen.Failed() && found.st_uid != ::geteuid()) return TakenByAnotherUser(place_->path, name, found, error);
        // O_CREAT makes a missing file 0600, O_NOFOLLOW refuses a link put under the name,
        // O_NONBLOCK keeps a special file from holding up the open, and O_CLOEXEC keeps the
        // descriptor out of started programs.
        const auto opened = RetryOnInterrupt([&] {
            return ::openat(place_->folder.Get(), name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        });
        if (opened.Failed()) {
            error = "cannot open " + name + ": " + std::strerror(opened.error);
            return ClaimResult::kFailed;
        }
        FileDescriptor file(opened.value);
        struct stat held {};
        // Checked on the opened descriptor, since the name may have led elsewhere at the earlier
        // look.
        if (RetryOnInterrupt([&] { return ::fstat(file.Get(), &held); }).Failed() || !S_ISREG(held.st_mode)) {
            error = name + " is not a regular file";
            return ClaimResult::kFailed;
        }
        // Checked again on what was opened: a file of another user may have appeared between the
        // look and the open.
        if (held.st_uid != ::geteuid()) return TakenByAnotherUser(place_->path, name, held, error);
        // LOCK_NB: a lock held elsewhere fails at once with EWOULDBLOCK, read as kTaken, rather
        // than waiting.
        const auto locked = RetryOnInterrupt([&] { return ::flock(file.Get(), LOCK_EX | LOCK_NB); });
        if (locked.Failed()) {
            if (locked.error == EWOULDBLOCK) return ClaimResult::kTaken;
            error = "cannot lock " + name + ": " + std::strerror(locked.error);
            return ClaimResult::kFailed;
        }
        // The holder may have removed the file between our open and our lock; a lock on a file no
        // longer named is seen by no other claimer.
        struct stat named {};
        const auto looked = RetryOnInterrupt(
            [&] { return ::fstatat(place_->folder.Get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW); });
        // ENOENT is not a failure: the name is gone, and the next turn tries the new file.
        if (looked.Failed() && looked.error != ENOENT) {
            error = "cannot look at " + name + ": " + std::strerror(looked.error);
            return ClaimResult::kFailed;
        }
        if (looked.Failed() || !SameFile(held, named)) continue;  // let go of and removed before we locked it
        // A copy of the folder descriptor, at the lowest free number, closed on exec, so the claim
        // does not depend on this ClaimSpace living on.
        const auto folder = RetryOnInterrupt([&] { return ::fcntl(place_->folder.Get(), F_DUPFD_CLOEXEC, 0); });
        if (folder.Failed()) {
            error = std::string("cannot keep the claim folder: ") + std::strerror(folder.error);
            return ClaimResult::kFailed;
        }
        // Any claim `claim` held before is let go before the new one is stored.
        claim = ChannelClaim();
        claim.held_ = std::make_unique<ChannelClaim::Held>(
            ChannelClaim::Held{FileDescriptor(folder.value), std::move(file), name});
        return ClaimResult::kClaimed;
    }
    // Eight files in a row removed before they could be locked: reported as taken rather than as a
    // failure.
    return ClaimResult::kTaken;
}

}  // namespace companion_process
