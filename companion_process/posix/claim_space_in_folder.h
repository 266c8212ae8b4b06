#pragma once
// Claims kept in a folder of one's choosing (POSIX systems), for tests and tools.

#include <string>

#include "companion_process/channel_claim.h"
#include "platform/posix/file_descriptor.h"

namespace companion_process {

// Claims kept in `folder`, a folder already opened and checked; `path` names it in messages.
ClaimSpace ClaimSpaceInFolder(platform::posix::FileDescriptor folder, std::string path = "");

}  // namespace companion_process
