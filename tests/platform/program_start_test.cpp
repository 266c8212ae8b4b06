#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;

// A folder laid out like the host's, with the argument recorder installed as the companion;
// the test runs inside it.
class ProgramStartTest : public ::testing::Test {
protected:
    void SetUp() override {
        previous_folder_ = fs::current_path();
        folder_ = fs::temp_directory_path() / ("quillet-start-" + std::to_string(::getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_ / "plugins" / "VantorQuillet");
        fs::copy_file(ARGUMENT_RECORDER, folder_ / "plugins" / "VantorQuillet" / "Quillet.exe");
        fs::current_path(folder_);
        record_ = folder_ / "arguments.txt";
        ::setenv("QUILLET_ARGUMENT_FILE", record_.c_str(), 1);
    }
    void TearDown() override {
        fs::current_path(previous_folder_);
        fs::remove_all(folder_);
        ::unsetenv("QUILLET_ARGUMENT_FILE");
    }

    // The arguments the started program wrote down, waiting up to ten seconds for them.
    std::vector<std::string> RecordedArguments() {
        for (int i = 0; i < 1000 && !fs::exists(record_); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::ifstream file(record_);
        std::vector<std::string> lines;
        for (std::string line; std::getline(file, line);) lines.push_back(line);
        fs::remove(record_);
        return lines;
    }

    fs::path previous_folder_;
    fs::path folder_;
    fs::path record_;
};

constexpr const char* kCompanion = "plugins\\VantorQuillet\\Quillet.exe";

TEST_F(ProgramStartTest, PassesAGuidKeyAsThreeArguments) {
    const std::string key = "{0123ABCD-4567-89EF-0123-456789ABCDEF}";
    const platform::ProgramStart start =
        platform::SystemStartProgram(kCompanion, ("4 777 " + key).c_str());
    EXPECT_GT(start.result, 32u);
    EXPECT_EQ(RecordedArguments(), (std::vector<std::string>{"3", "4", "777", key}));
}

TEST_F(ProgramStartTest, SplitsAtSpacesAndInterpretsNothing) {
    const platform::ProgramStart start = platform::SystemStartProgram(
        kCompanion, "4 1 my scene \"quoted\" $(touch\tpwned) `touch pwned2`;echo");
    EXPECT_GT(start.result, 32u);
    EXPECT_EQ(RecordedArguments(),
              (std::vector<std::string>{"8", "4", "1", "my", "scene", "\"quoted\"", "$(touch\tpwned)",
                                        "`touch", "pwned2`;echo"}));
    EXPECT_FALSE(fs::exists("pwned"));
    EXPECT_FALSE(fs::exists("pwned2"));
}

TEST_F(ProgramStartTest, MissingProgramFailsWithTheSystemError) {
    fs::remove(folder_ / "plugins" / "VantorQuillet" / "Quillet.exe");
    const platform::ProgramStart start = platform::SystemStartProgram(kCompanion, "4 1 x");
    EXPECT_EQ(start.result, 2u);
    EXPECT_EQ(start.last_error, static_cast<std::uint32_t>(ENOENT));
}

TEST_F(ProgramStartTest, ProgramThatIsNotExecutableFails) {
    fs::permissions(folder_ / "plugins" / "VantorQuillet" / "Quillet.exe", fs::perms::owner_read);
    const platform::ProgramStart start = platform::SystemStartProgram(kCompanion, "4 1 x");
    EXPECT_EQ(start.result, 5u);  // root too needs an execute bit
    EXPECT_EQ(start.last_error, static_cast<std::uint32_t>(EACCES));
}

TEST_F(ProgramStartTest, LeavesNoChildBehind) {
    for (int i = 0; i < 20; ++i) {
        ASSERT_GT(platform::SystemStartProgram(kCompanion, "4 1 x").result, 32u);
        RecordedArguments();
    }
    int status = 0;
    errno = 0;
    EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1) << "a started program is still our child";
    EXPECT_EQ(errno, ECHILD);
}

}  // namespace
