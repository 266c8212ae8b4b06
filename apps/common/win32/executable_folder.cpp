#include <windows.h>

#include <filesystem>
#include <vector>

#include "apps/common/executable_folder.h"

namespace apps {

std::string ExecutableFolder() {
    // The path may be longer than MAX_PATH; a full buffer means it was cut, so try a larger one.
    for (DWORD size = MAX_PATH; size <= 32768; size *= 2) {
        std::vector<wchar_t> path(size);
        const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), size);
        if (length == 0) return "";
        if (length < size) return std::filesystem::path(std::wstring(path.data(), length)).parent_path().string();
    }
    return "";
}

}  // namespace apps
