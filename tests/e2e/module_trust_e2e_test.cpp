// A plug-ins folder that another user may write is not loaded from, by the host or by its
// validation, and the warning names the module and the reason.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e/run_folder.h"
#include "tests/support/case_label.h"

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

}  // namespace
