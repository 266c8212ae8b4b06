#include "apps/host/plugin_module.h"

#ifdef _WIN32
#include <windows.h>

#include <filesystem>
#else
#include <dlfcn.h>
#endif

namespace apps {

#ifdef _WIN32
const char* PluginModuleSuffix() { return ".dll"; }

void* OpenPluginModule(const std::string& path, std::string& error) {
    // The DLLs the module imports resolve as a program's do: the host's HostApi.dll is loaded already.
    HMODULE module = ::LoadLibraryW(std::filesystem::path(path).wstring().c_str());
    if (!module) error = "system error " + std::to_string(::GetLastError());
    return reinterpret_cast<void*>(module);
}

void* PluginModuleSymbol(void* module, const char* name) {
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(module), name));
}

void ClosePluginModule(void* module) { ::FreeLibrary(static_cast<HMODULE>(module)); }
#else
const char* PluginModuleSuffix() { return ".so"; }

void* OpenPluginModule(const std::string& path, std::string& error) {
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) error = ::dlerror();
    return module;
}

void* PluginModuleSymbol(void* module, const char* name) { return ::dlsym(module, name); }

void ClosePluginModule(void* module) { ::dlclose(module); }
#endif

}  // namespace apps
