#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <ostream>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/service_seam.h"
#include "tests/support/case_label.h"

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

namespace {

struct UntrustedCase : testing_support::LabelledCase {
    const char* target;  // "file" or "folder"
    unsigned mode;       // 0: leave the mode
    unsigned owner;      // 0: leave the owner
    const char* reason;
};

class UntrustedProgramTest : public ProgramStartTest, public ::testing::WithParamInterface<UntrustedCase> {};

TEST_P(UntrustedProgramTest, IsNotStartedAndTheReasonIsGiven) {
    const UntrustedCase& c = GetParam();
    const fs::path program = folder_ / "plugins" / "VantorQuillet" / "Quillet.exe";
    const fs::path target = std::string(c.target) == "file" ? program : program.parent_path();
    if (c.owner != 0) {
        if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
        ASSERT_EQ(::chown(target.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
    }
    if (c.mode != 0) {
        ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
    }
    const platform::ProgramStart start = platform::SystemStartProgram(kCompanion, "4 1 x");
    ::chmod(program.parent_path().c_str(), 0755);
    EXPECT_EQ(start.result, 5u);
    EXPECT_EQ(start.last_error, static_cast<std::uint32_t>(EACCES));
    EXPECT_NE(start.reason.find(c.reason), std::string::npos) << start.reason;
    EXPECT_FALSE(fs::exists(record_)) << "the program ran";
}

INSTANTIATE_TEST_SUITE_P(
    Programs, UntrustedProgramTest,
    ::testing::Values(
        UntrustedCase{"WritableByOthers", "file", 0757, 0, "its file may be changed by group or others (mode 0757)"},
        UntrustedCase{"WritableByGroup", "file", 0775, 0, "(mode 0775)"},
        UntrustedCase{"FolderWritableByAll", "folder", 0777, 0, "its folder may be changed by group or others"},
        UntrustedCase{"OwnedByAnotherUser", "file", 0, 12345, "its file is owned by user 12345"},
        UntrustedCase{"FolderOwnedByAnotherUser", "folder", 0, 12345, "its folder is owned by user 12345"}),
    testing_support::CaseLabel());

}  // namespace
