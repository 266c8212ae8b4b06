#pragma once
// The libraries the host has loaded from its own folder, judged by the trust rule that its plug-in
// modules and their companions pass: the loader finds them by name before any check can run, so
// one that another user may change is told, not refused.

#include <string>
#include <vector>

namespace apps {

// One warning for each object loaded by name from `host_folder` (the folder tree of the host's
// executable, given from the root) that fails the rule, naming the file and the fix; empty when all
// pass, and on systems whose loader this host does not examine (Windows).
std::vector<std::string> UntrustedLoadedObjects(const std::string& host_folder);

}  // namespace apps
