#pragma once
// The host log's file, opened for appending the way the system allows it safely.

#include <cstdio>
#include <string>

namespace apps {

// The file `path` names, opened to append (its folder made when missing), or null with `error`
// naming the path and why. On POSIX systems links are followed except one another user planted
// in a shared folder (see ResolveLinks), only a regular file is appended to, and a new one is made
// without following anything planted at its name.
std::FILE* OpenLogFile(const std::string& path, std::string& error);

}  // namespace apps
