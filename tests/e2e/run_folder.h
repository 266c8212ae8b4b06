#pragma once
// A host installation in a temporary folder, and the host application run inside it.

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace testing_support {

// The demo companion's test pattern at 640 x 360, its size changing every 600 ms.
inline const std::map<std::string, std::string> kTestPattern{{"QUILLET_COMPANION_PATTERN", "test"},
                                                             {"QUILLET_COMPANION_SIZES", "640x360:600"}};

// How many times `part` stands in `text`, overlaps counted.
std::size_t Occurrences(const std::string& text, const std::string& part);

class RunFolder {
public:
    // Copies the built host, plug-in, companion and shaders; without the companion when asked.
    explicit RunFolder(const std::string& name, bool with_companion = true);
    ~RunFolder();

    const std::filesystem::path& Path() const { return path_; }
    // Copies a file or folder of the built run folder to the same place here.
    void CopyFromBuild(const std::string& relative) const;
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

    // What a parent that reads the host's output through a pipe sees, as a caller capturing it does.
    struct CapturedRun {
        int status = -1;            // exit status; -1 when it had to be killed
        std::string output;         // standard output and error together
        bool output_ended = false;  // the pipe came to its end within `timeout_seconds`
    };
    // Runs quillet-host inside the folder with its standard output and error on one pipe, and reads
    // that to its end before the host is waited for.
    CapturedRun RunHostCaptured(const std::vector<std::string>& arguments,
                                const std::map<std::string, std::string>& environment, int timeout_seconds = 20) const;

private:
    std::filesystem::path path_;
};

// Starts `program` with `arguments` and extra environment; returns its process id. With `output`
// of 0 or more, its standard output and error go there.
int Start(const std::string& program, const std::vector<std::string>& arguments,
          const std::map<std::string, std::string>& environment, const std::string& folder = ".", int output = -1);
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
