#pragma once
// One demo companion per channel and user. On POSIX systems the claim is an exclusive lock on a
// 0600 file in this user's claim folder (apps/companion/claim_folder.h), named from a 128-bit hash
// of the whole channel; the file is removed while still locked when the claim is let go, and a
// claimer that locked a file no longer at the name tries again, so two companions never both
// hold a channel. On Windows the claim is the ownership of a mutex of that name in the session's
// own namespace. Either way the system lets go with the process, however it ends.

#include <chrono>
#include <functional>
#include <string>

#ifdef _WIN32
#include "platform/win32/system_handle.h"
#else
#include "platform/posix/file_descriptor.h"
#endif

namespace apps {

// The claim's file (or mutex) name for a channel.
std::string ClaimFileName(const std::string& channel);

// A held claim, let go when destroyed.
class ChannelClaim {
public:
    ChannelClaim() = default;
    ChannelClaim(ChannelClaim&& other) noexcept = default;
    ChannelClaim& operator=(ChannelClaim&& other) noexcept;
    ChannelClaim(const ChannelClaim&) = delete;
    ChannelClaim& operator=(const ChannelClaim&) = delete;
    ~ChannelClaim() { Release(); }

    bool IsHeld() const;
    void Release();

private:
    friend class ClaimSpace;
#ifdef _WIN32
    platform::win32::SystemHandle mutex_;
#else
    platform::posix::FileDescriptor folder_;
    platform::posix::FileDescriptor file_;
    std::string name_;
#endif
};

enum class ClaimResult {
    kClaimed,
    kTaken,   // another companion holds the channel (still, after any wait)
    kGaveUp,  // the caller stopped the wait
    kFailed,
};

// Where this user's claims live: a folder (POSIX) or the session's namespace (Windows).
class ClaimSpace {
public:
    // This user's. Unusable, with `problem` saying why, when no safe place exists.
    static ClaimSpace OfThisUser(std::string& problem);
#ifndef _WIN32
    // Claims kept in a folder already opened and checked.
    explicit ClaimSpace(platform::posix::FileDescriptor folder) : folder_(std::move(folder)) {}
#endif

    bool IsUsable() const;

    // One attempt; `claim` holds the channel when the result is kClaimed.
    ClaimResult TryClaim(const std::string& channel, ChannelClaim& claim, std::string& error) const;

    // Attempts until the claim is had or `wait` has passed. Between attempts
    // `pause(interval)` waits, and returns false to stop waiting (kGaveUp).
    ClaimResult Claim(const std::string& channel, std::chrono::milliseconds wait,
                      const std::function<bool(std::chrono::milliseconds)>& pause, ChannelClaim& claim,
                      std::string& error) const;

private:
    ClaimSpace() = default;
#ifndef _WIN32
    platform::posix::FileDescriptor folder_;
#endif
};

}  // namespace apps
