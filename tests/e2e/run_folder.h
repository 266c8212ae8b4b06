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
    // exit status, or -1 when it had to be killed after `timeout_seconds`. With `interrupt_after`
    // above 0, the host gets SIGINT that many seconds after its start.
    int RunHost(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment,
                double interrupt_after = 0.0, int timeout_seconds = 60) const;
    // The same, started with `caller_folder` as its working folder.
    int RunHostFrom(const std::string& caller_folder, const std::vector<std::string>& arguments,
                    const std::map<std::string, std::string>& environment, double interrupt_after = 0.0,
                    int timeout_seconds = 60) const;

private:
    std::filesystem::path path_;
};

// Starts `program` with `arguments` and extra environment; returns its process id. With
// `error_output` 0 or above, that descriptor becomes the program's standard error.
int Start(const std::string& program, const std::vector<std::string>& arguments,
          const std::map<std::string, std::string>& environment, const std::string& folder = ".",
          int error_output = -1);
// Waits up to `seconds` for the child to end; its exit status, or -1 when it had to be killed.
int WaitForExit(int pid, double seconds);

// Processes whose command line holds `text`, this one excluded.
std::vector<int> ProcessesWithArgument(const std::string& text);
bool SharedMemoryExists(const std::string& name);
// After the host has gone, its companion follows, and with it the frame block's name.
void ExpectNothingLeftBehind(const std::string& scene_key);
// Polls `condition` every 20 ms for up to `seconds`; its last value.
template <typename Condition>
bool WaitFor(Condition condition, double seconds);

}  // namespace testing_support

#include "tests/e2e/run_folder_inl.h"
