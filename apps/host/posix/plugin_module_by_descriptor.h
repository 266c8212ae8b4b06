#pragma once
// Loading a plug-in module from a file already open (POSIX systems).

#include <string>

#include "apps/host/plugin_module.h"

namespace apps {

// Loads the module file that `descriptor` holds open, as platform::OpenTrustedFile gave it.
// The module is known to the loader as /proc/self/fd/N, so $ORIGIN in its own library search path
// names no folder of its; what it needs must be loaded already or found by the system's search.
PluginModule OpenPluginModuleByDescriptor(int descriptor, std::string& error);

}  // namespace apps
