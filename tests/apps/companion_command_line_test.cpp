/*
 * Checks how ParseCompanionCommandLine splits a companion's command line into options, MODE,
 * HOST_PID and CHANNEL, and what it prints and returns. Each case puts its words after a program
 * name and calls the parser with string streams for standard output and error. An empty result,
 * read here as -1, means the parser filled CompanionArguments and the companion goes on to run; 0
 * is the status after help or version text and 2 the status after a mistake. Options are read only
 * before MODE, and every word after HOST_PID becomes part of CHANNEL, however much it looks like
 * an option. A second suite checks --pattern against its known names.
 */
#include "apps/companion/companion_command_line.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/case_label.h"

namespace {

struct CompanionLineCase : testing_support::LabelledCase {
    // Words that follow the program name; the test puts "Quillet.exe" in front of them as argv[0].
    std::vector<const char*> arguments;
    int status;           // -1: goes on to run
    const char* channel;  // when it runs
    const char* sizes;    // when it runs
    double fps;           // when it runs
    const char* shown;    // on standard output (status 0) or standard error (status 2)
};

class CompanionCommandLineTest : public ::testing::TestWithParam<CompanionLineCase> {};

TEST_P(CompanionCommandLineTest, TakesEverythingFromModeOnAsItStands) {
    const CompanionLineCase& line = GetParam();
    // The version text is expected to begin with this program name followed by a space.
    std::vector<const char*> argv{"Quillet.exe"};
    argv.insert(argv.end(), line.arguments.begin(), line.arguments.end());
    apps::CompanionArguments arguments;
    std::ostringstream out, err;
    const auto status =
        apps::ParseCompanionCommandLine(static_cast<int>(argv.size()), argv.data(), arguments, out, err);
    // value_or(-1) lets one column hold both outcomes: a returned status must equal 0 or 2, and a
    // case that goes on to run must get no status at all.
    ASSERT_EQ(status.value_or(-1), line.status) << err.str();
    if (line.status == -1) {
        // Every running case puts MODE "4" and HOST_PID 4321 right after its options, so these two
        // checks are the same for all of them.
        EXPECT_EQ(arguments.mode, "4");
        EXPECT_EQ(arguments.host_pid, 4321);
        EXPECT_EQ(arguments.channel, line.channel);
        EXPECT_EQ(arguments.sizes, line.sizes);
        EXPECT_EQ(arguments.fps, line.fps);
        // A run that goes on must print nothing, neither a notice on standard output nor a warning
        // on standard error.
        EXPECT_TRUE(out.str().empty()) << out.str();
        EXPECT_TRUE(err.str().empty()) << err.str();
        return;
    }
    // Help and version go to standard output with status 0, mistakes to standard error with status
    // 2; only a substring is looked for, so the wording around it may change.
    const std::string shown = line.status == 0 ? out.str() : err.str();
    EXPECT_NE(shown.find(line.shown), std::string::npos) << shown;
}

// The sizes a running case expects unless it sets --sizes before MODE; in the same way its fps
// stays 30.0 unless --fps is given.
constexpr const char* kDefaultSizes = "640x360:60";

// Words after HOST_PID are joined with single spaces, so "my", "scene", "2" gives the channel "my
// scene 2" and "a --sizes 1x1:1" stays text. "--" ends options only before MODE. HOST_PID must be
// a plain non-negative number that fits, and the error quotes it as written; "--fps 0" is refused.
INSTANTIATE_TEST_SUITE_P(
    Lines, CompanionCommandLineTest,
    ::testing::Values(
        CompanionLineCase{"GuidKey", {"4", "4321", "{0123ABCD-4567-89EF-0123-456789ABCDEF}"}, -1,
                          "{0123ABCD-4567-89EF-0123-456789ABCDEF}", kDefaultSizes, 30.0, ""},
        CompanionLineCase{"KeyThatAsksForHelp", {"4", "4321", "--help"}, -1, "--help", kDefaultSizes, 30.0, ""},
        CompanionLineCase{"KeyThatAsksForTheVersion", {"4", "4321", "--version"}, -1, "--version", kDefaultSizes,
                          30.0, ""},
        CompanionLineCase{"KeyHoldingAnOption", {"4", "4321", "a", "--sizes", "1x1:1"}, -1, "a --sizes 1x1:1",
                          kDefaultSizes, 30.0, ""},
        CompanionLineCase{"KeyThatIsAnUnknownOption", {"4", "4321", "-x"}, -1, "-x", kDefaultSizes, 30.0, ""},
        CompanionLineCase{"KeyThatEndsOptions", {"4", "4321", "--"}, -1, "--", kDefaultSizes, 30.0, ""},
        CompanionLineCase{"KeyWithSpaces", {"4", "4321", "my", "scene", "2"}, -1, "my scene 2", kDefaultSizes, 30.0,
                          ""},
        CompanionLineCase{"KeyWithAnEqualsSign", {"4", "4321", "--fps=1"}, -1, "--fps=1", kDefaultSizes, 30.0, ""},
        CompanionLineCase{"NonAsciiKey", {"4", "4321", "场景键✓ключ", "ä"}, -1, "场景键✓ключ ä", kDefaultSizes,
                          30.0, ""},
        CompanionLineCase{"OptionsBeforeMode", {"--fps", "10", "--sizes=2x2:1", "4", "4321", "c"}, -1, "c", "2x2:1",
                          10.0, ""},
        CompanionLineCase{"OptionsEndedBeforeMode", {"--fps=12", "--", "4", "4321", "-c"}, -1, "-c", kDefaultSizes,
                          12.0, ""},
        CompanionLineCase{"Help", {"--help"}, 0, "", "", 0.0, "Options go before MODE"},
        CompanionLineCase{"Version", {"--version"}, 0, "", "", 0.0, "Quillet.exe "},
        CompanionLineCase{"UnknownOptionBeforeMode", {"-x", "4", "4321", "c"}, 2, "", "", 0.0, "-x"},
        CompanionLineCase{"UnknownOptionAfterAKnownOne", {"--fps", "10", "--fast", "4", "4321", "c"}, 2, "", "", 0.0,
                          "--fast"},
        CompanionLineCase{"NoChannel", {"4", "4321"}, 2, "", "", 0.0, "CHANNEL is required"},
        CompanionLineCase{"NothingAtAll", {}, 2, "", "", 0.0, "MODE is required"},
        CompanionLineCase{"NegativeHostId", {"4", "-5", "c"}, 2, "", "", 0.0, "HOST_PID: -5"},
        CompanionLineCase{"HostIdWithText", {"4", "12abc", "c"}, 2, "", "", 0.0, "HOST_PID: 12abc"},
        CompanionLineCase{"HostIdAnOption", {"4", "--help", "c"}, 2, "", "", 0.0, "HOST_PID: --help"},
        CompanionLineCase{"HostIdBeyondRange", {"4", "99999999999999999999", "c"}, 2, "", "", 0.0, "HOST_PID"},
        CompanionLineCase{"FpsOutOfRange", {"--fps", "0", "4", "4321", "c"}, 2, "", "", 0.0, "--fps"}),
    testing_support::CaseLabel());

// The case's words are options only; the test adds MODE, HOST_PID and CHANNEL after them.
struct PatternCase : testing_support::LabelledCase {
    std::vector<const char*> arguments;  // before MODE, HOST_PID and CHANNEL
    int status;                          // -1: goes on to run
    const char* pattern;                 // when it runs
};

class CompanionPatternTest : public ::testing::TestWithParam<PatternCase> {};

TEST_P(CompanionPatternTest, TakesTheKnownPatternsOnly) {
    const PatternCase& c = GetParam();
    std::vector<const char*> argv{"Quillet.exe"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    // MODE, HOST_PID and CHANNEL come last, so everything the case gives is read as options.
    argv.insert(argv.end(), {"4", "4321", "c"});
    apps::CompanionArguments arguments;
    std::ostringstream out, err;
    const auto status =
        apps::ParseCompanionCommandLine(static_cast<int>(argv.size()), argv.data(), arguments, out, err);
    ASSERT_EQ(status.value_or(-1), c.status) << err.str();
    if (c.status == -1) {
        EXPECT_EQ(arguments.pattern, c.pattern);
    } else {
        // A refused pattern must be reported with the option's name in the error text.
        EXPECT_NE(err.str().find("--pattern"), std::string::npos) << err.str();
    }
}

// Only "test" and "alternating" are taken, matched exactly: "Alternating" is refused. The "=" form
// works too, and an option after it (--fps 60) is still read.
INSTANTIATE_TEST_SUITE_P(
    Patterns, CompanionPatternTest,
    ::testing::Values(PatternCase{"Test", {"--pattern", "test"}, -1, "test"},
                      PatternCase{"Alternating", {"--pattern", "alternating"}, -1, "alternating"},
                      PatternCase{"AlternatingWithEquals", {"--pattern=alternating", "--fps", "60"}, -1, "alternating"},
                      PatternCase{"UnknownPattern", {"--pattern", "striped"}, 2, ""},
                      PatternCase{"PatternIsCaseSensitive", {"--pattern", "Alternating"}, 2, ""}),
    testing_support::CaseLabel());

}  // namespace
