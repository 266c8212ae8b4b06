#include "apps/common/executable_folder.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <filesystem>
#include <vector>

namespace apps {

#ifdef _WIN32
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
#else
std::string ExecutableFolder() {
    std::error_code failure;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", failure);
    return failure ? std::string() : program.parent_path().string();
}
#endif

}  // namespace apps
