#pragma once
// A path with its symbolic links followed, except those another user planted: a link in a folder
// that is sticky and writable by everyone (such as /tmp) is followed only when it belongs to this
// user or to the folder's owner. This is the rule the kernel applies when fs.protected_symlinks is
// set, applied here whatever the machine's setting.

#include <string>

namespace apps {

// The path with every link in it followed (at most 40), ".." taken after the link before it;
// components from the first one missing onwards stay as written. False with `error` filled when a
// link is refused by the rule above or links loop.
bool ResolveLinks(const std::string& path, std::string& resolved, std::string& error);

}  // namespace apps
