#pragma once
// Whether this process may make files in a folder, and the folder an output goes into made so.

#include <string>

namespace apps {

// True when the system lets this process create files in `folder` (errno tells why not).
bool FolderIsWritable(const std::string& folder);

// Makes `folder` (and those above it) where missing, for this process's outputs. On POSIX systems
// by the rule every output path is held to (the folders on the way this user's or root's, none
// made by another user in a shared folder; new ones 0700). False with `error` naming why.
bool MakeOutputFolder(const std::string& folder, std::string& error);

}  // namespace apps
