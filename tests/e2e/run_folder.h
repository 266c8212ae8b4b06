#pragma once
// A host installation in a temporary folder, and the host application run inside it.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace testing_support {

class RunFolder {
public:
    // Copies the built host, plug-in, companion and shaders; without the companion when asked.
    explicit RunFolder(const std::string& name, bool with_companion = true);
    ~RunFolder();

    const std::filesystem::path& Path() const { return path_; }
    void Write(const std::string& relative, const std::string& text) const;
    std::string Read(const std::string& relative) const;

    // Runs quillet-host inside the folder with these arguments and extra environment; returns its
    // exit status, or -1 when it had to be killed after `timeout_seconds`.
    int RunHost(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment,
                int timeout_seconds = 60) const;

private:
    std::filesystem::path path_;
};

// Processes whose command line holds `text`, this one excluded.
std::vector<int> ProcessesWithArgument(const std::string& text);
bool SharedMemoryExists(const std::string& name);
// Polls `condition` every 20 ms for up to `seconds`; its last value.
template <typename Condition>
bool WaitFor(Condition condition, double seconds);

}  // namespace testing_support

#include "tests/e2e/run_folder_inl.h"
