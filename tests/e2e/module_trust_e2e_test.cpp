// A plug-ins folder that another user may write is not loaded from, by the host or by its
// validation, and the warning names the module and the reason. A library loaded from the host's
// folder that another user may change is told; the companion is not started when it would load one.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e/run_folder.h"
#include "tests/support/case_label.h"
#include "tests/support/other_user.h"
#include "tests/support/text_marks.h"

namespace {

using testing_support::RunFolder;
namespace fs = std::filesystem;

struct ModuleTrustCase : testing_support::LabelledCase {
    std::vector<std::string> arguments;
    const char* said;  // what the output says after the path of plugins/Quillet.so
};

class ModuleTrustEndToEndTest : public ::testing::TestWithParam<ModuleTrustCase> {};

TEST_P(ModuleTrustEndToEndTest, AModuleInAFolderOthersMayWriteIsNotLoaded) {
    RunFolder folder(std::string("module-trust-") + GetParam().label);
    ::chmod((folder.Path() / "plugins").c_str(), 0757);
    const RunFolder::CapturedRun run = folder.RunHostCaptured(GetParam().arguments, {});
    ::chmod((folder.Path() / "plugins").c_str(), 0755);
    EXPECT_EQ(run.status, 1) << run.output;
    // The module's path, then the reason.
    const std::size_t named = run.output.find((folder.Path() / "plugins" / "Quillet.so").string());
    ASSERT_NE(named, std::string::npos) << run.output;
    const std::size_t said = run.output.find(GetParam().said, named);
    EXPECT_NE(said, std::string::npos) << run.output;
    // Then how to fix it, by a command that works from anywhere.
    const std::string fix =
        "everyone may write to it; fix: chmod o-w " + fs::canonical(folder.Path() / "plugins").string() + "\n";
    EXPECT_NE(run.output.find(fix, said), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("Using bitmap image"), std::string::npos) << "the module ran:\n" << run.output;
}

INSTANTIATE_TEST_SUITE_P(
    Runs, ModuleTrustEndToEndTest,
    ::testing::Values(
        ModuleTrustCase{"Host", {"--frames", "3"},
                        ": not trusted: the folder plugins may be changed by group or others (mode 0757, owner "},
        ModuleTrustCase{"Validate", {"--validate"},
                        "FAIL             not loaded: the folder plugins may be changed by group or others (mode 0757, owner "}),
    testing_support::CaseLabel());


struct LibraryTrustCase : testing_support::LabelledCase {
    const char* library;  // in the host's folder, handed to the other user or its group
    bool owner;           // true: to the user; false: to its group, which may write it
    const char* said;     // the warning, up to the reason's account of the owner
};

class LibraryTrustEndToEndTest : public ::testing::TestWithParam<LibraryTrustCase> {};

TEST_P(LibraryTrustEndToEndTest, ALibraryAnotherUserMayChangeIsToldOnce) {
    std::string why;
    const auto other = testing_support::FindOtherUser(why);
    if (!other) GTEST_SKIP() << why;
    const LibraryTrustCase& c = GetParam();
    RunFolder folder(std::string("library-trust-") + c.label);
    const fs::path library = folder.Path() / c.library;
    if (c.owner) {
        ASSERT_EQ(::chown(library.c_str(), other->uid, static_cast<gid_t>(-1)), 0);
    } else {
        ASSERT_EQ(::chown(library.c_str(), static_cast<uid_t>(-1), other->gid), 0);
        ASSERT_EQ(::chmod(library.c_str(), 0775), 0);
    }
    const RunFolder::CapturedRun run = folder.RunHostCaptured({"--frames", "3"}, {});
    const std::string said = testing_support::FillMarks(
        c.said, {{"{folder}", folder.Path().string()}, {"{other}", testing_support::kOtherUserName}});
    EXPECT_EQ(testing_support::Occurrences(run.output, said), 1u) << said << "\n" << run.output;
    const std::string fix = (c.owner ? "fix, as root: chown root " : "fix: chmod g-w ") + fs::canonical(library).string();
    EXPECT_NE(run.output.find(fix, run.output.find(said)), std::string::npos) << run.output;
}

INSTANTIATE_TEST_SUITE_P(
    Runs, LibraryTrustEndToEndTest,
    ::testing::Values(
        LibraryTrustCase{"HostLibraryOfAnotherUser", "libHostApi.so", true,
                         "host: the library {folder}/libHostApi.so, loaded from the host's folder, is not trusted: "
                         "the file libHostApi.so is owned by user {other} ("},
        LibraryTrustCase{"HostLibraryWritableByAForeignGroup", "libHostApi.so", false,
                         "host: the library {folder}/libHostApi.so, loaded from the host's folder, is not trusted: "
                         "the file libHostApi.so may be changed by group or others (mode 0775, owner root (uid 0), "
                         "group {other} ("},
        LibraryTrustCase{"CompanionLibraryOfAnotherUser", "libquillet-writer.so.1", true,
                         "LaunchCompanion: the companion plugins/VantorQuillet/Quillet.exe could not be started: it "
                         "loads the library libquillet-writer.so.1, and the file libquillet-writer.so.1 is owned by "
                         "user {other} ("}),
    testing_support::CaseLabel());

}  // namespace
