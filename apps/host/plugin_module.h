#pragma once
// A plug-in module loaded by the system's loader, and its entry points looked up by name.

#include <string>

namespace apps {

// The file name ending of a plug-in module here (".so" or ".dll").
const char* PluginModuleSuffix();

// The loaded module, or null with `error` filled.
void* OpenPluginModule(const std::string& path, std::string& error);
// The address of an exported entry point, or null.
void* PluginModuleSymbol(void* module, const char* name);
void ClosePluginModule(void* module);

}  // namespace apps
