// The C entry points of the channel claim and the host watch, over companion_process/.
#include "quillet/companion.h"

#include <chrono>
#include <climits>
#include <memory>
#include <new>
#include <string>
#include <thread>

#include "companion_process/channel_claim.h"
#include "companion_process/host_watch.h"
#include "sdk/c/src/last_error.h"

// Gives C callers an opaque handle; quillet_host_watch_close only deletes it, so ending the watch
// rests on the member's destruction.
struct quillet_host_watch {
    companion_process::HostWatch watch;
};

// quillet_claim_release only deletes this, so letting go of the channel rests on the member's
// destruction.
struct quillet_claim {
    companion_process::ChannelClaim claim;
};

namespace {

using quillet_c::Remember;

// A negative wait counts as 0, so -5 means "only look".
std::chrono::milliseconds Milliseconds(int count) {
    return std::chrono::milliseconds(count < 0 ? 0 : count);
}

}  // namespace

extern "C" {

quillet_host_watch* quillet_host_watch_open(int64_t host_pid, unsigned flags, int* error) {
    int ignored = 0;
    // Binding the result once lets every path set the caller's error without checking for null
    // again.
    int& result = error ? *error : ignored;
    // Any bit other than the process-table flag is rejected; a bad argument is reported as
    // QUILLET_ERROR_NULL_ARGUMENT.
    if ((flags & ~QUILLET_HOST_WATCH_PROCESS_TABLE) != 0) {
        result = Remember(QUILLET_ERROR_NULL_ARGUMENT, "unknown flags for the host watch");
        return nullptr;
    }
    using Means = companion_process::HostWatch::Means;
    const Means means = (flags & QUILLET_HOST_WATCH_PROCESS_TABLE) ? Means::kProcessTable
                                                                   : Means::kProcessDescriptor;
    // An id beyond what a process id can be names no process: the watch sees it gone.
    const long pid = host_pid > 0 && host_pid <= INT_MAX ? static_cast<long>(host_pid) : 0;
    // Ids at or below 0 or above INT_MAX (for example -1 or 2^32) reach the watch as 0.
    quillet_host_watch* watch =
        new (std::nothrow) quillet_host_watch{companion_process::HostWatch(pid, means)};
    if (!watch) {
        result = Remember(QUILLET_ERROR_OUT_OF_MEMORY, "no memory for a host watch");
        return nullptr;
    }
    result = QUILLET_OK;
    return watch;
}

int quillet_host_watch_wait(quillet_host_watch* watch, int wait_ms, int* gone) {
    // The message says which of the two pointers was missing.
    if (!watch || !gone)
        return Remember(QUILLET_ERROR_NULL_ARGUMENT,
                        watch ? "no place for the answer" : "no watch");
    *gone = watch->watch.WaitForEnd(Milliseconds(wait_ms)) ? 1 : 0;
    return QUILLET_OK;
}

void quillet_host_watch_close(quillet_host_watch* watch) {
    delete watch;
}

quillet_claim* quillet_claim_channel(const char* channel_utf8, int wait_ms,
                                     quillet_host_watch* host, int* error) {
    int ignored = 0;
    int& result = error ? *error : ignored;
    if (!channel_utf8) {
        result = Remember(QUILLET_ERROR_NULL_ARGUMENT, "no channel name");
        return nullptr;
    }
    // The copy lets the error messages below concatenate the channel name.
    const std::string channel = channel_utf8;
    if (channel.empty()) {
        result = Remember(QUILLET_ERROR_CHANNEL_EMPTY, "the channel name is empty");
        return nullptr;
    }
    std::string problem;
    // The folder is settled before anything is allocated; when it is unusable, the problem text
    // becomes the last error message.
    const companion_process::ClaimSpace space = companion_process::ClaimSpace::OfThisUser(problem);
    if (!space.IsUsable()) {
        result = Remember(QUILLET_ERROR_CLAIM, problem);
        return nullptr;
    }
    // Returns false once the host has ended within the interval, and true otherwise. Without a
    // host it only sleeps and always returns true.
    const auto pause = [host](std::chrono::milliseconds interval) {
        if (host) return !host->watch.WaitForEnd(interval);
        std::this_thread::sleep_for(interval);
        return true;
    };
    // Held in a unique_ptr so that every return other than a successful claim frees it.
    std::unique_ptr<quillet_claim> handle(new (std::nothrow) quillet_claim);
    if (!handle) {
        result = Remember(QUILLET_ERROR_OUT_OF_MEMORY, "no memory for a claim");
        return nullptr;
    }
    std::string said;
    switch (space.Claim(channel, Milliseconds(wait_ms), pause, handle->claim, said)) {
        case companion_process::ClaimResult::kClaimed:
            result = QUILLET_OK;
            // Ownership passes to the caller, who frees it with quillet_claim_release.
            return handle.release();
        case companion_process::ClaimResult::kTaken:
            result = Remember(QUILLET_ERROR_CLAIM_TAKEN,
                              "another copy of this user's holds channel " + channel);
            return nullptr;
        // `said`, filled by Claim, names the other user's claim in the message.
        case companion_process::ClaimResult::kTakenByAnotherUser:
            result = Remember(QUILLET_ERROR_CLAIM_TAKEN,
                              "another user holds channel " + channel + ": " + said +
                                  " (remove it if no companion of theirs should serve it)");
            return nullptr;
        case companion_process::ClaimResult::kGaveUp:
            result = Remember(QUILLET_ERROR_HOST_GONE,
                              "the host ended while channel " + channel + " was held");
            return nullptr;
        // Falls through to the QUILLET_ERROR_CLAIM report after the switch, as would any result
        // not listed here.
        case companion_process::ClaimResult::kFailed:
            break;
    }
    result = Remember(QUILLET_ERROR_CLAIM, "cannot claim channel " + channel + ": " + said);
    return nullptr;
}

void quillet_claim_release(quillet_claim* claim) {
    delete claim;
}

}  // extern "C"
