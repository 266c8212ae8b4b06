/*
 * Claims a channel on Windows by owning a named mutex in the session's namespace. ClaimSpace holds
 * nothing and is always usable; TryClaim creates or opens the mutex and takes it without waiting,
 * then stores the handle in the claim. Release gives up ownership before the handle is dropped.
 */
#include <windows.h>

#include <memory>
#include <string>

#include "companion_process/channel_claim.h"
#include "platform/win32/system_handle.h"

namespace companion_process {

struct ChannelClaim::Held {
    platform::win32::SystemHandle mutex;
};

// The session's namespace needs nothing opened.
struct ClaimSpace::Place {};

ChannelClaim::ChannelClaim() = default;
ChannelClaim::ChannelClaim(ChannelClaim&& other) noexcept = default;
ChannelClaim::~ChannelClaim() { Release(); }

ChannelClaim& ChannelClaim::operator=(ChannelClaim&& other) noexcept {
    if (this != &other) {
        Release();
        held_ = std::move(other.held_);
    }
    return *this;
}

// A claim is held only while it keeps a valid mutex handle.
bool ChannelClaim::IsHeld() const { return held_ && held_->mutex.IsValid(); }

void ChannelClaim::Release() {
    if (!held_) return;
    // A mutex is owned by the thread that took it; ReleaseMutex from any other thread fails,
    // leaving the mutex owned until its owner ends.
    if (held_->mutex.IsValid()) ::ReleaseMutex(held_->mutex.Get());
    held_.reset();
}

ClaimSpace::ClaimSpace(std::unique_ptr<Place> place) : place_(std::move(place)) {}
ClaimSpace::ClaimSpace(ClaimSpace&& other) noexcept = default;
ClaimSpace& ClaimSpace::operator=(ClaimSpace&& other) noexcept = default;
ClaimSpace::~ClaimSpace() = default;

// Nothing can fail here, so `problem` is never written.
ClaimSpace ClaimSpace::OfThisUser(std::string&) { return ClaimSpace(std::make_unique<Place>()); }

bool ClaimSpace::IsUsable() const { return true; }

ClaimResult ClaimSpace::TryClaim(const std::string& channel, ChannelClaim& claim, std::string& error) const {
    // "Local\\": the session's namespace, where only this user's processes run.
    const std::string name = "Local\\" + ClaimFileName(channel);
    // With a name that exists, the existing mutex is opened; FALSE leaves it unowned so the zero
    // wait below decides who holds it.
    platform::win32::SystemHandle mutex(::CreateMutexA(nullptr, FALSE, name.c_str()));
    if (!mutex.IsValid()) {
        error = "cannot make the mutex " + name + ": system error " + std::to_string(::GetLastError());
        return ClaimResult::kFailed;
    }
    // A mutex whose owner ended without letting go comes back abandoned: ours now all the same.
    switch (::WaitForSingleObject(mutex.Get(), 0)) {
        case WAIT_OBJECT_0:
        case WAIT_ABANDONED: break;
        // A zero wait that times out means another holder owns the mutex.
        case WAIT_TIMEOUT: return ClaimResult::kTaken;
        default:
            error = "cannot take the mutex " + name + ": system error " + std::to_string(::GetLastError());
            return ClaimResult::kFailed;
    }
    // Any claim `claim` held before is let go before the new one is stored.
    claim = ChannelClaim();
    claim.held_ = std::make_unique<ChannelClaim::Held>(ChannelClaim::Held{std::move(mutex)});
    return ClaimResult::kClaimed;
}

}  // namespace companion_process
