// Which folder a walk reaches: a path from the root below the working folder is walked from
// there, any other from the root; either way the folder reached is the one the path names.
#include "platform/posix/folder_walk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/case_label.h"
#include "tests/support/scratch_folder.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ScratchFolder;

std::string AnyFolder(const struct stat&, const std::string&, const std::string&) {
    return "";
}

struct ReachCase : testing_support::LabelledCase {
    const char* given;    // below the scratch folder; from the root when it starts with '/'
    const char* reached;  // the folder that holds the named file, below the scratch folder
};

class FolderWalkTest : public ::testing::TestWithParam<ReachCase> {
  protected:
    void SetUp() override { previous_ = fs::current_path(); }
    void TearDown() override { fs::current_path(previous_); }
    fs::path previous_;
};

TEST_P(FolderWalkTest, ReachesTheFolderThePathNames) {
    const ReachCase& c = GetParam();
    ScratchFolder scratch;
    // The working folder "run", beside it "runner", whose name begins with the same letters.
    // Named as the working folder is, with no link on the way.
    const fs::path root = fs::canonical(scratch.Path());
    for (const char* folder : {"run/logs", "runner/logs"}) fs::create_directories(root / folder);
    fs::current_path(root / "run");
    const std::string given = *c.given == '/' ? root.string() + c.given : c.given;

    const platform::posix::FolderWalk walk = platform::posix::WalkToFolder(given, AnyFolder);

    ASSERT_TRUE(walk.folder.IsValid()) << given << ": " << walk.error << " " << walk.reason;
    struct stat reached {
    }, expected{};
    ASSERT_EQ(::fstat(walk.folder.Get(), &reached), 0);
    ASSERT_EQ(::stat((root / c.reached).c_str(), &expected), 0);
    EXPECT_EQ(reached.st_ino, expected.st_ino) << given << " reached another folder";
    EXPECT_EQ(walk.name, "host.log");
    EXPECT_EQ(walk.full, (root / c.reached / "host.log").string());
}

INSTANTIATE_TEST_SUITE_P(Paths, FolderWalkTest,
                         ::testing::Values(ReachCase{{"Relative"}, "logs/host.log", "run/logs"},
                                           ReachCase{{"FromTheRootBelowTheWorkingFolder"},
                                                     "/run/logs/host.log",
                                                     "run/logs"},
                                           ReachCase{{"FromTheRootBesideAFolderOfTheSameStart"},
                                                     "/runner/logs/host.log",
                                                     "runner/logs"}),
                         testing_support::CaseLabel());

}  // namespace
