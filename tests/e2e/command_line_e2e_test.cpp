// The command-line conventions the three programs share, run as a user runs them.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>

#include "tests/support/case_label.h"

namespace {

// status is the exit code, or -1 when the program did not exit normally, for example when killed
// by a signal.
struct Outcome {
    int status;
    std::string out, err;
};

// This runs the line through the shell, so arguments may carry shell quoting such as
// '{absent-cli}'. Standard input is /dev/null, and both outputs go to temporary files named by
// this process's id. Calls run one after another and each removes its files after reading, so the
// names can be reused.
Outcome RunProgram(const std::string& program, const std::string& arguments) {
    const std::string base = (std::filesystem::temp_directory_path() / ("quillet-cli-" + std::to_string(::getpid()))).string();
    const int raw = std::system((program + " " + arguments + " >" + base + ".out 2>" + base + ".err </dev/null").c_str());
    const auto read = [](const std::string& path) {
        std::ifstream file(path);
        std::stringstream text;
        text << file.rdbuf();
        std::filesystem::remove(path);
        return text.str();
    };
    // When WIFEXITED is false there is no exit code, so -1 is used, a value no expected status in
    // the cases equals.
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read(base + ".out"), read(base + ".err")};
}

struct ConventionCase : testing_support::LabelledCase {
    const char* program;  // inside the run folder
    std::string arguments;
    int status;
    // An empty expected text always matches, because find("") returns 0.
    const char* in_out;  // on standard output ("" for nothing expected)
    const char* in_err;  // on standard error ("" for nothing expected)
};

class CommandLineConventionTest : public ::testing::TestWithParam<ConventionCase> {};

TEST_P(CommandLineConventionTest, HoldsForEveryProgram) {
    const ConventionCase& c = GetParam();
    const Outcome outcome = RunProgram(std::string(QUILLET_RUN_DIR) + "/" + c.program, c.arguments);
    EXPECT_EQ(outcome.status, c.status) << outcome.err;
    EXPECT_NE(outcome.out.find(c.in_out), std::string::npos) << outcome.out;
    EXPECT_NE(outcome.err.find(c.in_err), std::string::npos) << outcome.err;
    // A successful run must write nothing at all to standard error, not just lack the expected
    // text.
    if (c.status == 0) {
        EXPECT_EQ(outcome.err, "");
    }
}

constexpr const char* kHost = "quillet-host";
constexpr const char* kInspect = "quillet-inspect";
// The companion path is relative to the run folder, like the other two programs.
constexpr const char* kCompanion = "plugins/VantorQuillet/Quillet.exe";

// Help and version end with 0, usage errors with 2, and inspect failing to open a channel with 1.
// The form --name=value is checked just like a separate value. The companion cases supply the
// positional arguments "4 1 x" so only the option is at fault.
INSTANTIATE_TEST_SUITE_P(
    Programs, CommandLineConventionTest,
    ::testing::Values(
        ConventionCase{"HostHelp", kHost, "--help", 0, "Exit status:", ""},
        ConventionCase{"InspectHelp", kInspect, "--help", 0, "--list", ""},
        ConventionCase{"InspectShortHelp", kInspect, "-h", 0, "Usage: quillet-inspect", ""},
        ConventionCase{"CompanionHelp", kCompanion, "--help", 0, "HOST_PID", ""},
        ConventionCase{"HostVersion", kHost, "--version", 0, "quillet-host 0.", ""},
        ConventionCase{"InspectVersion", kInspect, "--version", 0, "quillet-inspect 0.", ""},
        ConventionCase{"CompanionVersion", kCompanion, "--version", 0, "Quillet.exe 0.", ""},
        ConventionCase{"HostUnknownOption", kHost, "--bogus", 2, "", "--bogus"},
        ConventionCase{"InspectUnknownOption", kInspect, "--bogus", 2, "", "--bogus"},
        ConventionCase{"CompanionUnknownOption", kCompanion, "--bogus 4 1 x", 2, "", "--bogus"},
        ConventionCase{"HostEqualsFormChecked", kHost, "--frames=0", 2, "", "--frames"},
        ConventionCase{"CompanionEqualsFormChecked", kCompanion, "--sizes=bad 4 1 x", 2, "", "--sizes"},
        ConventionCase{"InspectEqualsForm", kInspect, "--png=/dev/null '{absent-cli}'", 1, "", "cannot open"},
        ConventionCase{"CompanionMissingArguments", kCompanion, "4", 2, "", "HOST_PID"},
        // A host id no process can have: were the rate taken, the companion would end at once.
        ConventionCase{"CompanionFpsNotANumber", kCompanion, "--fps nan 4 2147483647 x", 2, "", "--fps"},
        ConventionCase{"HostFpsNotANumber", kHost, "--fps=nan --frames 1", 2, "", "--fps"},
        ConventionCase{"InspectWithoutChannel", kInspect, "", 2, "", "CHANNEL"}),
    testing_support::CaseLabel());

// The version number is everything after the first space of the host's output, trailing newline
// included. The other two programs must print exactly their own name followed by that same text.
TEST(VersionTest, EveryProgramTellsTheSameVersion) {
    const std::string host = RunProgram(std::string(QUILLET_RUN_DIR) + "/" + kHost, "--version").out;
    // Were there no space, npos + 1 wraps to 0 and the whole output would be taken.
    const std::string number = host.substr(host.find(' ') + 1);
    EXPECT_EQ(RunProgram(std::string(QUILLET_RUN_DIR) + "/" + kInspect, "--version").out, "quillet-inspect " + number);
    EXPECT_EQ(RunProgram(std::string(QUILLET_RUN_DIR) + "/" + kCompanion, "--version").out, "Quillet.exe " + number);
}

}  // namespace
