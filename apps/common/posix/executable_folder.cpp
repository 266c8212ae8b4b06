/*
 * Finds the running program's folder from the /proc/self/exe link; an empty string when that link
 * cannot be read.
 */
#include <filesystem>

#include "apps/common/executable_folder.h"

namespace apps {

std::string ExecutableFolder() {
    std::error_code failure;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", failure);
    return failure ? std::string() : program.parent_path().string();
}

}  // namespace apps
