#pragma once
// One demo companion per channel and user: an exclusive lock on a 0600 file in the user's own
// runtime folder, named from a 128-bit hash of the whole channel. The system drops the lock when
// the process ends, however it ends; other users cannot reach the file to take it first. On
// Windows the claim is a mutex of that name in the session's own namespace, which the system
// likewise lets go with the process.

#include <string>

#ifdef _WIN32
#include "platform/win32/system_handle.h"
#else
#include "platform/posix/file_descriptor.h"
#endif

namespace apps {

#ifdef _WIN32
using ClaimHandle = platform::win32::SystemHandle;
#else
using ClaimHandle = platform::posix::FileDescriptor;

// The folder for the user's claims: $XDG_RUNTIME_DIR when it is the user's own and closed to
// others, else /tmp/quillet-<uid>, made 0700. Empty with `error` filled when neither is safe.
std::string ClaimFolder(std::string& error);
#endif

// The claim's file name for a channel.
std::string ClaimFileName(const std::string& channel);

enum class ClaimResult { kClaimed, kTaken, kFailed };

// Claims the channel; `claim` holds the lock while the result is kClaimed.
ClaimResult ClaimChannel(const std::string& channel, ClaimHandle& claim, std::string& error);

}  // namespace apps
