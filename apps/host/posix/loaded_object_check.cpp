#include "apps/host/loaded_object_check.h"

#include <link.h>

#include <string>
#include <vector>

#include "platform/posix/trusted_lookup.h"

namespace apps {
namespace {

int ListName(dl_phdr_info* info, std::size_t, void* names) {
    // The program itself has no name here, and the kernel's object no path.
    if (info->dlpi_name && info->dlpi_name[0] == '/')
        static_cast<std::vector<std::string>*>(names)->emplace_back(info->dlpi_name);
    return 0;
}

}  // namespace

std::vector<std::string> UntrustedLoadedObjects(const std::string& host_folder) {
    if (host_folder.empty()) return {};
    std::vector<std::string> names;
    ::dl_iterate_phdr(ListName, &names);
    const std::string below = host_folder == "/" ? "/" : host_folder + "/";
    std::vector<std::string> warnings;
    for (const std::string& name : names) {
        // A module loaded by its descriptor (/proc/self/fd/N) was checked when it was opened.
        if (name.compare(0, below.size(), below) != 0) continue;
        const platform::posix::TrustedLookup found = platform::posix::LookUpTrusted(name);
        if (!found.reason.empty())
            warnings.push_back("the library " + name +
                               ", loaded from the host's folder, is not trusted: " + found.reason);
    }
    return warnings;
}

}  // namespace apps
