#pragma once
// One companion per channel and user. On POSIX systems the claim is an exclusive lock on a
// 0600 file in this user's claim folder (posix/claim_folder.h), named from a
// 128-bit hash of the whole channel; the file is removed while still locked when the claim is let
// go, and a claimer that locked a file no longer at the name tries again, so two companions never
// both hold a channel. On Windows the claim is the ownership of a mutex of that name in the session's
// own namespace. Either way the system lets go with the process, however it ends.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace companion_process {

// The claim's file (or mutex) name for a channel.
std::string ClaimFileName(const std::string& channel);

// A held claim, let go when destroyed.
class ChannelClaim {
public:
    ChannelClaim();
    ChannelClaim(ChannelClaim&& other) noexcept;
    ChannelClaim& operator=(ChannelClaim&& other) noexcept;
    ChannelClaim(const ChannelClaim&) = delete;
    ChannelClaim& operator=(const ChannelClaim&) = delete;
    ~ChannelClaim();

    bool IsHeld() const;
    void Release();

private:
    friend class ClaimSpace;
    // The system's hold on the claim: the locked file (POSIX) or the owned mutex (Windows).
    struct Held;
    std::unique_ptr<Held> held_;
};

enum class ClaimResult {
    kClaimed,
    kTaken,   // another companion holds the channel (still, after any wait)
    // The claim's name leads to another user's file (only root or a misconfiguration puts one in
    // a folder of this user's own): never taken as ours, and the error names its owner.
    kTakenByAnotherUser,
    kGaveUp,  // the caller stopped the wait
    kFailed,
};

// Where this user's claims live: a folder (POSIX) or the session's namespace (Windows).
class ClaimSpace {
public:
    // The place as the system keeps it: the opened folder (POSIX; see
    // posix/claim_space_in_folder.h), nothing on Windows.
    struct Place;

    // This user's. Unusable, with `problem` saying why, when no safe place exists.
    static ClaimSpace OfThisUser(std::string& problem);
    // Claims kept at `place`; unusable when it is null.
    explicit ClaimSpace(std::unique_ptr<Place> place);
    ClaimSpace(ClaimSpace&& other) noexcept;
    ClaimSpace& operator=(ClaimSpace&& other) noexcept;
    ~ClaimSpace();

    bool IsUsable() const;

    // One attempt; `claim` holds the channel when the result is kClaimed. `error` says why for
    // kFailed, and whose the claim is for kTakenByAnotherUser.
    ClaimResult TryClaim(const std::string& channel, ChannelClaim& claim, std::string& error) const;

    // Attempts until the claim is had or `wait` has passed. Between attempts
    // `pause(interval)` waits, and returns false to stop waiting (kGaveUp).
    ClaimResult Claim(const std::string& channel, std::chrono::milliseconds wait,
                      const std::function<bool(std::chrono::milliseconds)>& pause, ChannelClaim& claim,
                      std::string& error) const;

private:
    std::unique_ptr<Place> place_;
};

}  // namespace companion_process
