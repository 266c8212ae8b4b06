#pragma once
// Where the system keeps the names of shared-memory objects, and whether a name still leads to the
// object a holder has open. The one place that knows the names live in a folder.

#include <sys/stat.h>

#include <string>

namespace platform::posix {

// The folder that holds the shared-memory objects' names; empty where the system keeps them
// elsewhere.
const std::string& SharedObjectFolder();

// The file `object_name` ("/PCQuillet...") stands at; empty where the system keeps no such folder.
std::string SharedObjectPath(const std::string& object_name);

// What stands at the name, looked at without opening it (opening a device may act, or wait);
// false where the system keeps its objects elsewhere or nothing is there.
bool LookAtObjectName(const std::string& object_name, struct stat& status);

// Whether the name leads to the regular object `held` describes (its device and inode). Never
// blocks, never follows a link: a look at the name, or else an open without blocking.
bool NameLeadsTo(const std::string& object_name, const struct stat& held);

}  // namespace platform::posix
