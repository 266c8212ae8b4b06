#include <windows.h>

#include <filesystem>

#include "apps/host/plugin_module.h"

namespace apps {

const char* PluginModule::Suffix() { return ".dll"; }

PluginModule PluginModule::Open(const std::string& path, std::string& error) {
    // The DLLs the module imports resolve as a program's do: the host's HostApi.dll is loaded already.
    HMODULE module = ::LoadLibraryW(std::filesystem::path(path).wstring().c_str());
    if (!module) error = "system error " + std::to_string(::GetLastError());
    return PluginModule(reinterpret_cast<void*>(module));
}

void* PluginModule::Symbol(const char* name) const {
    if (!handle_) return nullptr;
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle_), name));
}

bool PluginModule::Close() {
    if (!handle_) return false;
    const bool closed = ::FreeLibrary(static_cast<HMODULE>(handle_)) != 0;
    handle_ = nullptr;
    return closed;
}

}  // namespace apps
