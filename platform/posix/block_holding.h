#pragma once
// What every holder of a frame block does on POSIX, written once for the reader and for the tools
// that tell what the reader makes of a block: which object a reader takes, and how a holder lets
// one go. The rules are those of docs/frame-block.md.

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "platform/shared_block.h"

namespace platform::posix {

// Whether a reader of this user takes the object that someone else made, open on `fd` and standing
// at `object_name`: a regular object of this user that neither group nor others may write, and
// that no holder locks exclusively. On kOpened `fd` holds a shared lock, as every holder's does;
// otherwise `error` says why. `status` gets the object's fstat. Never waits.
BlockOpen AcceptBlock(int fd, const std::string& object_name, struct stat& status, std::string& error);

// Why a reader of this user cannot have the object of another user at `object_name`: the words
// for a kTaken result.
std::string TakenReason(const std::string& object_name, uid_t owner);

// Lets a held block go as a holder must: when no other holder is left (the lock can be had
// exclusively) and the name still leads to it, removes the name. The descriptor stays open.
void LetGo(int fd, const std::string& object_name, const struct stat& held);

// The user's name and number, "alice (uid 1000)", or "uid 1000" when the system knows no name.
std::string DescribeUser(uid_t uid);

}  // namespace platform::posix
