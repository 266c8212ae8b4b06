// The host's log file: appended to only when it is a regular file reached without another user's
// planted link, and made new without following anything at its name.
#include "apps/host/host_log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "host/log.h"
#include "tests/support/case_label.h"
#include "tests/support/other_user.h"
#include "tests/support/scratch_folder.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ScratchFolder;

// Each case plants files in a fresh scratch folder and says whether the log must be refused, with
// which wording, or where the line must land.
struct LogPathCase : testing_support::LabelledCase {
    // Prepares the folder and returns the log path to give, below it.
    std::string (*plant)(const fs::path& folder);
    // When set and no other user can be found, the case is skipped before anything is planted.
    bool needs_other_user;
    const char* refused_as;     // empty: the log is used
    const char* written_to;     // below the folder: the file that must hold the line when used
    const char* earlier_lines;  // what that file held before
};

class LogPathTest : public ::testing::TestWithParam<LogPathCase> {};

TEST_P(LogPathTest, IsUsedOnlyWhenItIsAFileOfThisUsersChoosing) {
    const LogPathCase& the = GetParam();
    if (the.needs_other_user) {
        std::string why;
        if (!testing_support::FindOtherUser(why)) GTEST_SKIP() << why;
    }
    ScratchFolder folder;
    // plant returns a path relative to the folder, which is joined to it here.
    const std::string path = (folder.Path() / the.plant(folder.Path())).string();
    const std::string marker = "a line from " + std::string(the.label);
    {
        apps::HostLog log(path);
        // An empty refused_as means the log must open.
        EXPECT_EQ(log.IsOpen(), !*the.refused_as) << log.OpenError();
        if (*the.refused_as) {
            EXPECT_NE(log.OpenError().find(the.refused_as), std::string::npos) << log.OpenError();
        }
        // Logged in every case: when the log is refused, the line must reach no file at all.
        Log(L"%ls", std::wstring(marker.begin(), marker.end()).c_str());
    }
    if (*the.written_to) {
        const std::string text = ScratchFolder::Read(folder / the.written_to);
        // rfind at position 0 checks the file still starts with its earlier lines, so an existing
        // file is appended to, not replaced.
        EXPECT_EQ(text.rfind(the.earlier_lines, 0), 0u) << text;
        EXPECT_NE(text.find(marker), std::string::npos) << text;
        // symlink_status does not follow links, so the file that got the line is itself regular;
        // for OwnLinkToAFile that is the link's target.
        EXPECT_EQ(fs::symlink_status(folder / the.written_to).type(), fs::file_type::regular);
    }
    // Every plant makes an empty "private" folder, and the other user's link points into it, so
    // anything found there was made through that link.
    EXPECT_TRUE(fs::is_empty(folder / "private")) << "a file was made through a link";
}

// A sticky, world-writable folder holds a link to private/host.log, which does not exist, with the
// link's owner changed to the other user.
std::string PlantOthersLink(const fs::path& folder) {
    std::string why;
    const auto other = testing_support::FindOtherUser(why);
    fs::create_directories(folder / "shared");
    ::chmod((folder / "shared").c_str(), 01777);
    fs::create_symlink(folder / "private/host.log", folder / "shared/host.log");
    // lchown changes the owner of the link itself, not of the file it names.
    if (other) ::lchown((folder / "shared/host.log").c_str(), other->uid, other->gid);
    return "shared/host.log";
}

INSTANTIATE_TEST_SUITE_P(
    Paths, LogPathTest,
    ::testing::Values(
        LogPathCase{"NewFile",
                    [](const fs::path& folder) {
                        // The folder "logs" does not exist yet, and the line must still land in
                        // logs/host.log, so opening makes the folder too.
                        fs::create_directories(folder / "private");
                        return std::string("logs/host.log");
                    },
                    false, "", "logs/host.log", ""},
        LogPathCase{"ExistingFileIsAppendedTo",
                    [](const fs::path& folder) {
                        fs::create_directories(folder / "private");
                        ScratchFolder::Write(folder / "host.log", "earlier\n");
                        return std::string("host.log");
                    },
                    false, "", "host.log", "earlier\n"},
        LogPathCase{"OwnLinkToAFile",
                    [](const fs::path& folder) {
                        fs::create_directories(folder / "private");
                        fs::create_directories(folder / "real");
                        ScratchFolder::Write(folder / "real/host.log", "earlier\n");
                        fs::create_symlink(folder / "real/host.log", folder / "host.log");
                        return std::string("host.log");
                    },
                    false, "", "real/host.log", "earlier\n"},
        LogPathCase{"Fifo",
                    [](const fs::path& folder) {
                        fs::create_directories(folder / "private");
                        ::mkfifo((folder / "host.log").c_str(), 0600);
                        return std::string("host.log");
                    },
                    false, "host.log is a FIFO, not a regular file", "", ""},
        LogPathCase{"LinkToADevice",
                    [](const fs::path& folder) {
                        fs::create_directories(folder / "private");
                        // The refusal must name the link's target, /dev/zero, not the path given.
                        fs::create_symlink("/dev/zero", folder / "host.log");
                        return std::string("host.log");
                    },
                    false, "/dev/zero is a device, not a regular file", "", ""},
        LogPathCase{"Folder",
                    [](const fs::path& folder) {
                        fs::create_directories(folder / "private");
                        fs::create_directories(folder / "host.log");
                        return std::string("host.log");
                    },
                    false, "host.log is a folder, not a regular file", "", ""},
        LogPathCase{"AnotherUsersLinkInASharedFolder",
                    [](const fs::path& folder) {
                        fs::create_directories(folder / "private");
                        return PlantOthersLink(folder);
                    },
                    true, "shared/host.log is a link of user quillet-other", "", ""}),
    testing_support::CaseLabel());

}  // namespace
