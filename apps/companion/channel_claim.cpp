/*
 * Keeps one demo companion per channel and user. A channel becomes a fixed lock name from two
 * seeded 64-bit hashes, and a ClaimSpace takes the claim in one attempt (TryClaim) or keeps trying
 * until a deadline, pausing 50 ms through the caller's pause between attempts (Claim). On POSIX
 * the claim is an flock on a file opened by descriptor inside the user's claim folder, checked to
 * be this user's regular file still at the name; on Windows it is ownership of a named mutex. A
 * ChannelClaim lets go on Release, when moved over and when destroyed.
 */
#include "apps/companion/channel_claim.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "apps/companion/claim_folder.h"
#include "platform/posix/system_call.h"
#endif

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace apps {
namespace {

// Each byte is XORed in, then the hash is multiplied by a fixed factor, wrapping modulo 2^64;
// `basis` is the starting value.
std::uint64_t Fnv1a(const std::string& text, std::uint64_t basis) {
    std::uint64_t hash = basis;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001B3ull;
    }
    return hash;
}

constexpr auto kAttemptInterval = std::chrono::milliseconds(50);

}  // namespace

std::string ClaimFileName(const std::string& channel) {
    // Two differently seeded 64-bit hashes: channels that share any prefix still differ.
    char name[64];
    // The 18 characters of prefix, 32 hex digits and ".lock" make 55, which fits the 64-byte
    // buffer with its terminator.
    std::snprintf(name, sizeof name, "quillet-companion-%016llx%016llx.lock",
                  static_cast<unsigned long long>(Fnv1a(channel, 0xCBF29CE484222325ull)),
                  static_cast<unsigned long long>(Fnv1a(channel, 0x84222325CBF29CE4ull)));
    return name;
}

ClaimResult ClaimSpace::Claim(const std::string& channel, std::chrono::milliseconds wait,
                              const std::function<bool(std::chrono::milliseconds)>& pause, ChannelClaim& claim,
                              std::string& error) const {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + wait;
    for (;;) {
        const ClaimResult result = TryClaim(channel, claim, error);
        // Any result other than kTaken ends the wait at once; with `wait` zero exactly one attempt
        // is made, since the deadline has passed by the first check.
        if (result != ClaimResult::kTaken || Clock::now() >= deadline) return result;
        if (!pause(kAttemptInterval)) return ClaimResult::kGaveUp;
    }
}

#ifdef _WIN32

ChannelClaim& ChannelClaim::operator=(ChannelClaim&& other) noexcept {
    if (this != &other) {
        Release();
        mutex_ = std::move(other.mutex_);
    }
    return *this;
}

bool ChannelClaim::IsHeld() const { return mutex_.IsValid(); }

void ChannelClaim::Release() {
    if (mutex_.IsValid()) ::ReleaseMutex(mutex_.Get());
    mutex_.Reset();
}

// The session namespace needs no setup, so on Windows the space is always usable and `problem`
// stays untouched.
ClaimSpace ClaimSpace::OfThisUser(std::string&) { return ClaimSpace(); }

bool ClaimSpace::IsUsable() const { return true; }

ClaimResult ClaimSpace::TryClaim(const std::string& channel, ChannelClaim& claim, std::string& error) const {
    // "Local\\": the session's namespace, where only this user's processes run.
    const std::string name = "Local\\" + ClaimFileName(channel);
    platform::win32::SystemHandle mutex(::CreateMutexA(nullptr, FALSE, name.c_str()));
    if (!mutex.IsValid()) {
        error = "cannot make the mutex " + name + ": system error " + std::to_string(::GetLastError());
        return ClaimResult::kFailed;
    }
    // A mutex whose owner ended without letting go comes back abandoned: ours now all the same.
    switch (::WaitForSingleObject(mutex.Get(), 0)) {
        case WAIT_OBJECT_0:
        case WAIT_ABANDONED: break;
        // A zero timeout means no waiting here: WAIT_TIMEOUT says another owner holds the mutex
        // now, and waiting is left to Claim.
        case WAIT_TIMEOUT: return ClaimResult::kTaken;
        default:
            error = "cannot take the mutex " + name + ": system error " + std::to_string(::GetLastError());
            return ClaimResult::kFailed;
    }
    // Assigning a fresh claim first releases whatever `claim` held before the new mutex is put in
    // it.
    claim = ChannelClaim();
    claim.mutex_ = std::move(mutex);
    return ClaimResult::kClaimed;
}

#else

using platform::posix::FileDescriptor;
using platform::posix::RetryOnInterrupt;

namespace {

bool SameFile(const struct stat& one, const struct stat& other) {
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

}  // namespace

ChannelClaim& ChannelClaim::operator=(ChannelClaim&& other) noexcept {
    if (this != &other) {
        Release();
        folder_ = std::move(other.folder_);
        file_ = std::move(other.file_);
        name_ = std::move(other.name_);
    }
    return *this;
}

bool ChannelClaim::IsHeld() const { return file_.IsValid(); }

void ChannelClaim::Release() {
    if (!file_.IsValid()) return;
    // Removed while the lock is still held, and only when the name still leads to the file we
    // hold: a claimer that locks this file after us finds it gone from the name and tries again.
    struct stat held {}, named {};
    if (!RetryOnInterrupt([&] { return ::fstat(file_.Get(), &held); }).Failed() &&
        !RetryOnInterrupt([&] { return ::fstatat(folder_.Get(), name_.c_str(), &named, AT_SYMLINK_NOFOLLOW); })
             .Failed() &&
        SameFile(held, named)) {
        static_cast<void>(RetryOnInterrupt([&] { return ::unlinkat(folder_.Get(), name_.c_str(), 0); }));
    }
    // Closing the file drops the lock only after the unlink, so no claimer can lock it while the
    // name still leads to it.
    file_.Reset();
    folder_.Reset();
    name_.clear();
}

ClaimSpace ClaimSpace::OfThisUser(std::string& problem) {
    // When no candidate qualifies, each reason for passing one over is appended to `problem` after
    // a semicolon, and the space returned is unusable.
    ClaimFolder found = OpenClaimFolder(ClaimFolderCandidatesOfThisUser());
    if (!found.folder.IsValid()) {
        problem = "no folder of this user's own for channel claims";
        for (const std::string& line : found.passed_over) problem += "; " + line;
        return ClaimSpace();
    }
    return ClaimSpace(std::move(found.folder));
}

bool ClaimSpace::IsUsable() const { return folder_.IsValid(); }

ClaimResult ClaimSpace::TryClaim(const std::string& channel, ChannelClaim& claim, std::string& error) const {
    if (!folder_.IsValid()) {
        error = "no claim folder";
        return ClaimResult::kFailed;
    }
    const std::string name = ClaimFileName(channel);
    // A holder lets go by removing the file: the name then leads to a new file, which is tried
    // once more. Bounded, so companions that come and go without end cannot hold this one here.
    constexpr int kAttempts = 8;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        // O_NOFOLLOW refuses a link at the name, O_NONBLOCK keeps a FIFO put there from blocking
        // the open, and O_CREAT makes the file with mode 0600 when absent.
        const auto opened = RetryOnInterrupt([&] {
            return ::openat(folder_.Get(), name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        });
        if (opened.Failed()) {
            error = "cannot open " + name + ": " + std::strerror(opened.error);
            return ClaimResult::kFailed;
        }
        FileDescriptor file(opened.value);
        struct stat held {};
        // A file another user made or left at the name, or anything but a regular file, is refused
        // instead of locked.
        if (RetryOnInterrupt([&] { return ::fstat(file.Get(), &held); }).Failed() || !S_ISREG(held.st_mode) ||
            held.st_uid != ::geteuid()) {
            error = name + " is not a file of this user's";
            return ClaimResult::kFailed;
        }
        const auto locked = RetryOnInterrupt([&] { return ::flock(file.Get(), LOCK_EX | LOCK_NB); });
        if (locked.Failed()) {
            // LOCK_NB makes a held lock fail at once with EWOULDBLOCK, which means another
            // companion holds the channel.
            if (locked.error == EWOULDBLOCK) return ClaimResult::kTaken;
            error = "cannot lock " + name + ": " + std::strerror(locked.error);
            return ClaimResult::kFailed;
        }
        struct stat named {};
        const auto looked = RetryOnInterrupt(
            [&] { return ::fstatat(folder_.Get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW); });
        if (looked.Failed() && looked.error != ENOENT) {
            error = "cannot look at " + name + ": " + std::strerror(looked.error);
            return ClaimResult::kFailed;
        }
        // Our lock is on a file the holder already unlinked, or that a new file replaced; another
        // open reaches the current one.
        if (looked.Failed() || !SameFile(held, named)) continue;  // let go of and removed before we locked it
        // The claim gets its own close-on-exec copy of the folder descriptor, so Release can
        // unlink the name independently of this ClaimSpace.
        const auto folder = RetryOnInterrupt([&] { return ::fcntl(folder_.Get(), F_DUPFD_CLOEXEC, 0); });
        if (folder.Failed()) {
            error = std::string("cannot keep the claim folder: ") + std::strerror(folder.error);
            return ClaimResult::kFailed;
        }
        claim = ChannelClaim();
        claim.folder_.Reset(folder.value);
        claim.file_ = std::move(file);
        claim.name_ = name;
        return ClaimResult::kClaimed;
    }
    // Eight rounds that each found the file swapped out end as kTaken, leaving any further waiting
    // to Claim.
    return ClaimResult::kTaken;
}

#endif

}  // namespace apps
