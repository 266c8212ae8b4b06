#include "apps/host/plugin_module.h"

#ifdef _WIN32
#include <windows.h>

#include <filesystem>
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>

#include <cstring>
#include <vector>

#include "platform/posix/file_descriptor.h"
#include "platform/posix/system_call.h"
#include "platform/trusted_file.h"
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
namespace {

using platform::posix::FileDescriptor;
using platform::posix::RetryOnInterrupt;

std::string DescriptorPath(int descriptor) { return "/proc/self/fd/" + std::to_string(descriptor); }

int MatchesName(dl_phdr_info* info, std::size_t, void* name) {
    return info->dlpi_name && std::strcmp(info->dlpi_name, static_cast<const char*>(name)) == 0;
}

// Whether a loaded object goes by `name`: the loader hands that object back for the name, whatever
// file the name leads to now.
bool LoadedUnder(const std::string& name) {
    return ::dl_iterate_phdr(MatchesName, const_cast<char*>(name.c_str())) != 0;
}

}  // namespace

const char* PluginModuleSuffix() { return ".so"; }

void* OpenPluginModule(const std::string& path, std::string& error) {
    const platform::TrustedFile file = platform::OpenTrustedFile(path, platform::TrustedUse::kModule);
    if (!file.descriptor.IsValid()) {
        error = file.reason.empty() ? std::string(std::strerror(file.error)) : "not trusted: " + file.reason;
        return nullptr;
    }
    return OpenPluginModuleByDescriptor(file.descriptor.Get(), error);
}

void* OpenPluginModuleByDescriptor(int descriptor, std::string& error) {
    // A module that could not be unloaded keeps its /proc/self/fd/N name after its descriptor has
    // gone, and so does every module still loaded: this file takes a number no loaded object is
    // named after.
    std::vector<FileDescriptor> passed_over;
    int number = descriptor;
    while (LoadedUnder(DescriptorPath(number))) {
        const auto copied = RetryOnInterrupt([&] { return ::fcntl(number, F_DUPFD_CLOEXEC, number + 1); });
        if (copied.Failed()) {
            error = std::string("cannot copy the module's descriptor: ") + std::strerror(copied.error);
            return nullptr;
        }
        passed_over.emplace_back(copied.value);
        number = copied.value;
    }
    void* module = ::dlopen(DescriptorPath(number).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) error = ::dlerror();
    return module;
}

void* PluginModuleSymbol(void* module, const char* name) { return ::dlsym(module, name); }

void ClosePluginModule(void* module) { ::dlclose(module); }
#endif

}  // namespace apps
