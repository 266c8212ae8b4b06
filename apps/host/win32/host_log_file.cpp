/*
 * Opens a log file for appending, making its folder first; on failure it returns null and puts the
 * path and the errno text in error.
 */
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "apps/host/host_log_file.h"

namespace apps {

std::FILE* OpenLogFile(const std::string& path, std::string& error) {
    std::error_code ignored;
    // A folder that cannot be made is not reported here; fopen then fails and reports it.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    std::FILE* file = std::fopen(path.c_str(), "a");
    if (!file) error = path + ": " + std::strerror(errno);
    return file;
}

}  // namespace apps
