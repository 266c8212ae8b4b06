#pragma once
// Claims kept in a folder of one's choosing (POSIX systems), for tests and tools.

#include "apps/companion/channel_claim.h"
#include "platform/posix/file_descriptor.h"

namespace apps {

// Claims kept in `folder`, a folder already opened and checked.
ClaimSpace ClaimSpaceInFolder(platform::posix::FileDescriptor folder);

}  // namespace apps
