// Starting a program through the shell, with a tiny real program that writes down its arguments.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process_id.h"
#include "platform/program_start.h"
#include "platform/program_start_seam.h"

namespace {

namespace fs = std::filesystem;

// A folder laid out like the host's, with the argument recorder installed as the companion;
// the test runs inside it.
class ShellStartTest : public ::testing::Test {
protected:
    void SetUp() override {
        previous_folder_ = fs::current_path();
        // Named by the time too: under Wine process ids come round again soon, and a folder the
        // shell's desktop process was started in stays until that process ends.
        folder_ = fs::temp_directory_path() /
                  ("quillet-start-" + std::to_string(::GetCurrentProcessId()) + "-" +
                   std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        fs::remove_all(folder_);
        fs::create_directories(folder_ / "plugins" / "VantorQuillet");
        fs::copy_file(ARGUMENT_RECORDER, folder_ / "plugins" / "VantorQuillet" / "Quillet.exe");
        fs::current_path(folder_);
        record_ = folder_ / "arguments.txt";
        // The started program inherits the environment.
        ASSERT_EQ(::_putenv_s("QUILLET_ARGUMENT_FILE", record_.string().c_str()), 0);
    }
    void TearDown() override {
        fs::current_path(previous_folder_);
        // A started program's file cannot be removed until that program has ended, which under
        // Wine can take seconds while its desktop comes up, nor the folder while the desktop
        // process runs in it. Each test has its own, in the prefix's temporary folder, so one
        // left behind harms no other test.
        std::error_code error;
        for (int i = 0; i < 1000 && (fs::remove_all(folder_, error), error); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::_putenv_s("QUILLET_ARGUMENT_FILE", "");
    }

    // The arguments the started program wrote down, waiting up to ten seconds for them. The
    // file appears whole (the program renames it into place), but the program may still hold
    // it for a moment, and then it cannot be opened yet.
    std::vector<std::string> RecordedArguments() {
        std::vector<std::string> lines;
        for (int i = 0; i < 1000 && lines.empty(); ++i) {
            std::ifstream file(record_);
            for (std::string line; std::getline(file, line);) {
                if (!line.empty() && line.back() == '\r') line.pop_back();
                lines.push_back(line);
            }
            if (lines.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::error_code ignored;
        fs::remove(record_, ignored);
        return lines;
    }

    fs::path previous_folder_;
    fs::path folder_;
    fs::path record_;
};

TEST_F(ShellStartTest, PassesAGuidKeyAsThreeArguments) {
    const std::string key = "{0123ABCD-4567-89EF-0123-456789ABCDEF}";
    const platform::ProgramStart start = platform::SystemStartProgram(
        "plugins\\VantorQuillet\\Quillet.exe", ("4 777 " + key).c_str(), "logs\\companion.log");
    EXPECT_GT(start.result, 32u);
    EXPECT_EQ(RecordedArguments(), (std::vector<std::string>{"3", "4", "777", key}));
}

TEST_F(ShellStartTest, MissingProgramReportsTheShellCodeAndTheSystemError) {
    fs::remove(folder_ / "plugins" / "VantorQuillet" / "Quillet.exe");
    const platform::ProgramStart start =
        platform::SystemStartProgram("plugins\\VantorQuillet\\Quillet.exe", "4 1 x", nullptr);
    EXPECT_EQ(start.result, static_cast<std::uint32_t>(SE_ERR_FNF));
    EXPECT_EQ(start.last_error, static_cast<std::uint32_t>(ERROR_FILE_NOT_FOUND));
}

}  // namespace
