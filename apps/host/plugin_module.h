#pragma once
// A plug-in module loaded by the system's loader, and its entry points looked up by name.

#include <string>

namespace apps {

// The file name ending of a plug-in module here (".so" or ".dll").
const char* PluginModuleSuffix();

// The loaded module, or null with `error` filled. On POSIX systems a module is loaded only when
// platform::OpenTrustedFile accepts it (no other user could have planted or changed it), and what
// loads is the file that was checked, through its descriptor; `error` then says why not.
// On Windows the system's loader takes the path as it is.
void* OpenPluginModule(const std::string& path, std::string& error);
#ifndef _WIN32
// Loads the module file that `descriptor` holds open, as platform::OpenTrustedFile gave it.
// The module is known to the loader as /proc/self/fd/N, so $ORIGIN in its own library search path
// names no folder of its; what it needs must be loaded already or found by the system's search.
void* OpenPluginModuleByDescriptor(int descriptor, std::string& error);
#endif
// The address of an exported entry point, or null.
void* PluginModuleSymbol(void* module, const char* name);
void ClosePluginModule(void* module);

}  // namespace apps
