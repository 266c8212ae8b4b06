#pragma once
// Makes a folder the process's working folder for the life of the object, and goes back to the
// one before however the scope ends, so no later test runs in the wrong place.

#include <filesystem>
#include <system_error>

namespace testing_support {

class WorkingFolder {
public:
    explicit WorkingFolder(const std::filesystem::path& folder)
        : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    ~WorkingFolder() {
        std::error_code ignored;
        std::filesystem::current_path(previous_, ignored);
    }
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

private:
    std::filesystem::path previous_;
};

}  // namespace testing_support
