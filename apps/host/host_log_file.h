#pragma once
// The host log's file, opened for appending the way the system allows it safely.

#include <cstdio>
#include <string>

namespace apps {

// The file `path` names, opened to append (its folders made, 0700, when missing), or null with
// `error` naming the path, its owner and the fix. On POSIX systems the path is held to the rule
// for outputs (see ReachOutput): its folders and links this user's or root's, the file this
// user's own regular file with one name, a new one made 0600 without following anything planted
// at its name; an existing one is narrowed to its owner.
std::FILE* OpenLogFile(const std::string& path, std::string& error);

}  // namespace apps
