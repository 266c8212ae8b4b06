/*
 * Checks the host's command line: ParseHostOptions fills HostOptions and returns a status only
 * when the program should stop, 0 after help or version and 2 for a refusal, while no value means
 * it goes on to run. ResolveHostPaths then sets paths given on the command line from the caller's
 * folder and defaults from the host's folder. SnapshotName turns a number into a zero-padded file
 * name.
 */
#include "apps/host/host_options.h"

#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <vector>

#include "apps/host/host_application.h"
#include "tests/support/case_label.h"

namespace {

// The arguments that follow the program name.
struct CommandLineCase : testing_support::LabelledCase {
    std::vector<const char*> arguments;
    int status;  // -1: goes on to run
    const char* in_output;  // on standard output, or on standard error for a refusal
};

class HostCommandLineTest : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(HostCommandLineTest, FollowsTheConventions) {
    // The program name comes first, as in a real argv.
    std::vector<const char*> argv{"quillet-host"};
    argv.insert(argv.end(), GetParam().arguments.begin(), GetParam().arguments.end());
    apps::HostOptions options;
    std::ostringstream out, err;
    const auto status = apps::ParseHostOptions(static_cast<int>(argv.size()), argv.data(), options, out, err);
    // value_or(-1) maps "no status, goes on to run" onto the case's -1.
    EXPECT_EQ(status.value_or(-1), GetParam().status) << err.str();
    // Refusals are looked for on standard error and everything else on standard output; an empty
    // in_output is always found.
    const std::string& shown = GetParam().status == 2 ? err.str() : out.str();
    EXPECT_NE(shown.find(GetParam().in_output), std::string::npos) << shown;
    // A successful exit must write nothing to standard error.
    if (GetParam().status == 0) {
        EXPECT_TRUE(err.str().empty()) << err.str();
    }
}

// "1e-400" underflows to 0 when read as a double yet is refused, while "0e-400" is written as zero
// and runs, so the parser tells a value rounded to zero from a true zero.
INSTANTIATE_TEST_SUITE_P(
    Lines, HostCommandLineTest,
    ::testing::Values(
        CommandLineCase{"Help", {"--help"}, 0, "=30"},
        CommandLineCase{"HelpShowsTheFpsRange", {"--help"}, 0, "[1 - 240]"},
        CommandLineCase{"ShortHelp", {"-h"}, 0, "Exit status:"},
        CommandLineCase{"HelpShowsTheDefaultScenes", {"--help"}, 0, "--scenes FILE=scenes.json"},
        CommandLineCase{"Version", {"--version"}, 0, "quillet-host 0."},
        CommandLineCase{"EqualsForm", {"--seconds=5"}, -1, ""},
        CommandLineCase{"SpaceForm", {"--seconds", "5"}, -1, ""},
        CommandLineCase{"ZeroFramesRefused", {"--frames", "0"}, 2, "--frames"},
        CommandLineCase{"NegativeFramesRefused", {"--frames=-3"}, 2, "--frames"},
        CommandLineCase{"FpsOutOfRange", {"--fps", "0"}, 2, "--fps"},
        CommandLineCase{"SecondsNotANumber", {"--seconds", "ten"}, 2, "--seconds"},
        CommandLineCase{"FpsNotANumber", {"--fps", "nan"}, 2, "--fps"},
        CommandLineCase{"FpsNegativeNotANumber", {"--fps=-nan"}, 2, "--fps"},
        CommandLineCase{"FpsInfinite", {"--fps", "inf"}, 2, "--fps"},
        CommandLineCase{"SecondsNotANumberWritten", {"--seconds", "NaN"}, 2, "--seconds"},
        CommandLineCase{"SecondsInfinite", {"--seconds=infinity"}, 2, "--seconds"},
        CommandLineCase{"SecondsUnderflowToZero", {"--seconds", "1e-400"}, 2, "--seconds"},
        CommandLineCase{"SecondsZeroWithExponent", {"--seconds", "0e-400"}, -1, ""},
        CommandLineCase{"SecondsFraction", {"--seconds", "0.5"}, -1, ""},
        CommandLineCase{"FramesNotANumber", {"--frames", "nan"}, 2, "--frames"},
        CommandLineCase{"SeedNegative", {"--validate", "--seed=-1"}, 2, "--seed"},
        CommandLineCase{"UnknownOption", {"--what", "1"}, 2, "--what"},
        CommandLineCase{"MissingValue", {"--out"}, 2, "--out"},
        CommandLineCase{"HelpListsTheValidation", {"--help"}, 0, "--validate"},
        CommandLineCase{"CheckWithoutValidate", {"--check", "module-load"}, 2, "--check"},
        CommandLineCase{"SeedNotANumber", {"--validate", "--seed=x7"}, 2, "--seed"},
        CommandLineCase{"ValidateDoesNotRunAScene", {"--validate", "--frames", "3"}, 2, "--frames"}),
    testing_support::CaseLabel());

// The given relative paths resolve against the caller's folder "/home/user/work"; plugins and log,
// not given, take their defaults under the host's folder "/opt/host".
TEST(HostOptionsTest, GivenPathsComeFromTheCallersFolderDefaultsFromTheHosts) {
    const char* argv[] = {"quillet-host", "--scenes", "mine.json", "--out=shots", "--frames", "12"};
    apps::HostOptions options;
    std::ostringstream out, err;
    // No status means parsing succeeded and the host would go on to run.
    ASSERT_FALSE(apps::ParseHostOptions(6, argv, options, out, err).has_value()) << err.str();
    EXPECT_EQ(options.frames, 12);
    apps::ResolveHostPaths(options, "/home/user/work", "/opt/host");
    EXPECT_EQ(options.scenes_path, "/home/user/work/mine.json");
    EXPECT_EQ(options.out_dir, "/home/user/work/shots");
    EXPECT_EQ(options.plugins_dir, "/opt/host/plugins");
    EXPECT_EQ(options.log_path, "/opt/host/logs/host.log");
}

// The seed 18446744073709551615 is 2^64 - 1, the largest unsigned 64-bit value, and must be kept
// whole; a given --plugins is relative, so it resolves against the caller's folder.
TEST(HostOptionsTest, ValidationTakesItsCheckSeedAndPlugins) {
    const char* argv[] = {"quillet-host", "--validate", "--check=create-destroy-cycles", "--seed", "18446744073709551615",
                          "--plugins", "mine"};
    apps::HostOptions options;
    std::ostringstream out, err;
    ASSERT_FALSE(apps::ParseHostOptions(7, argv, options, out, err).has_value()) << err.str();
    EXPECT_TRUE(options.validate);
    EXPECT_EQ(options.validate_check, "create-destroy-cycles");
    EXPECT_EQ(options.validate_seed, 18446744073709551615ull);
    apps::ResolveHostPaths(options, "/home/user", "/opt/host");
    EXPECT_EQ(options.plugins_dir, "/home/user/mine");
}

TEST(HostOptionsTest, AbsolutePathsStayAsGiven) {
    const char* argv[] = {"quillet-host", "--log", "/var/log/q.log"};
    apps::HostOptions options;
    std::ostringstream out, err;
    ASSERT_FALSE(apps::ParseHostOptions(3, argv, options, out, err).has_value()) << err.str();
    apps::ResolveHostPaths(options, "/home/user", "/opt/host");
    EXPECT_EQ(options.log_path, "/var/log/q.log");
}

// Numbers are padded to five digits and grow past that rather than being cut, so 1000 gives
// frame-01000.png and 123456 keeps all six digits.
TEST(SnapshotNameTest, NamesNeverRepeatPastAThousandSeconds) {
    EXPECT_EQ(apps::SnapshotName(0), "frame-00000.png");
    EXPECT_EQ(apps::SnapshotName(999), "frame-00999.png");
    EXPECT_EQ(apps::SnapshotName(1000), "frame-01000.png");
    EXPECT_EQ(apps::SnapshotName(123456), "frame-123456.png");
    EXPECT_NE(apps::SnapshotName(1000), apps::SnapshotName(0));
}

}  // namespace
