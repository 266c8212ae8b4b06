#pragma once
// Claims kept in a folder of one's choosing (POSIX systems), for tests and tools.

#include "companion_process/channel_claim.h"
#include "platform/posix/file_descriptor.h"

namespace companion_process {

// Claims kept in `folder`, a folder already opened and checked.
ClaimSpace ClaimSpaceInFolder(platform::posix::FileDescriptor folder);

}  // namespace companion_process
