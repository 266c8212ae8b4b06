#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>

#include <cstring>
#include <vector>

#include "apps/host/plugin_module.h"
#include "apps/host/posix/plugin_module_by_descriptor.h"
#include "platform/posix/file_descriptor.h"
#include "platform/posix/system_call.h"
#include "platform/posix/trusted_file.h"

namespace apps {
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

const char* PluginModule::Suffix() { return ".so"; }

PluginModule PluginModule::Open(const std::string& path, std::string& error) {
    const platform::TrustedFile file = platform::OpenTrustedFile(path, platform::TrustedUse::kModule);
    if (!file.descriptor.IsValid()) {
        error = file.reason.empty() ? std::string(std::strerror(file.error)) : "not trusted: " + file.reason;
        return PluginModule();
    }
    return OpenPluginModuleByDescriptor(file.descriptor.Get(), error);
}

PluginModule OpenPluginModuleByDescriptor(int descriptor, std::string& error) {
    // A module that could not be unloaded keeps its /proc/self/fd/N name after its descriptor has
    // gone, and so does every module still loaded: this file takes a number no loaded object is
    // named after.
    std::vector<FileDescriptor> passed_over;
    int number = descriptor;
    while (LoadedUnder(DescriptorPath(number))) {
        const auto copied = RetryOnInterrupt([&] { return ::fcntl(number, F_DUPFD_CLOEXEC, number + 1); });
        if (copied.Failed()) {
            error = std::string("cannot copy the module's descriptor: ") + std::strerror(copied.error);
            return PluginModule();
        }
        passed_over.emplace_back(copied.value);
        number = copied.value;
    }
    void* module = ::dlopen(DescriptorPath(number).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) error = ::dlerror();
    return PluginModule(module);
}

void* PluginModule::Symbol(const char* name) const { return handle_ ? ::dlsym(handle_, name) : nullptr; }

bool PluginModule::Close() {
    if (!handle_) return false;
    const bool closed = ::dlclose(handle_) == 0;
    handle_ = nullptr;
    return closed;
}

}  // namespace apps
