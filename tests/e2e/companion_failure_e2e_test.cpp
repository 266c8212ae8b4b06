// Each way a companion can fail the host: a warning that says what happened, and exit status 1.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <vector>

#include "tests/e2e/run_folder.h"
#include "tests/support/case_label.h"
#include "tests/support/text_marks.h"

namespace {

using testing_support::RunFolder;
using testing_support::kTestPattern;
namespace fs = std::filesystem;

// spoil is applied to a fresh run folder before the host starts. The warning parts are searched in
// host.log in order, each from where the previous one was found.
struct CompanionFailureCase : testing_support::LabelledCase {
    std::function<void(const RunFolder&)> spoil;  // what happens to the installed companion
    const char* seconds;
    std::vector<const char*> warning;  // parts found in this order; {folder}: the run folder's path from the root
};

// The path is kept relative because the warnings quote the companion's path relative to the run
// folder.
const fs::path kCompanion = fs::path("plugins") / "VantorQuillet" / "Quillet.exe";

void ReplaceCompanionWithScript(const RunFolder& folder, const std::string& script) {
    const fs::path companion = folder.Path() / kCompanion;
    // The real companion is moved aside as Quillet.real so a replacement script can still exec it.
    fs::rename(companion, companion.parent_path() / "Quillet.real");
    // The script gets a shebang and is then made executable, since Write is not shown to set any
    // mode.
    folder.Write(kCompanion.string(), "#!/bin/sh\n" + script + "\n");
    ::chmod(companion.c_str(), 0755);
}

class CompanionFailureTest : public ::testing::TestWithParam<CompanionFailureCase> {};

TEST_P(CompanionFailureTest, IsWarnedAndEndsWithStatus1) {
    RunFolder folder(std::string("companion-") + GetParam().label);
    GetParam().spoil(folder);
    // Every case expects the host to give up with exit status 1 within the given seconds.
    EXPECT_EQ(folder.RunHost({"--seconds", GetParam().seconds}, kTestPattern), 1) << folder.Read("logs/host.log");
    const std::string log = folder.Read("logs/host.log");
    std::size_t at = 0;
    for (const char* part : GetParam().warning) {
        // {folder} becomes the canonical path because the warning names the folder with symlinks
        // resolved.
        at = log.find(testing_support::FillMarks(part, {{"{folder}", fs::canonical(folder.Path()).string()}}), at);
        ASSERT_NE(at, std::string::npos) << part << "\n" << log;
    }
}

// ExitsAtOnce and StopsMidRun run past 5 seconds, so the no-frame warning has time to appear.
// StopsMidRun lets the real companion write for 2 seconds under timeout, then go quiet while the
// host runs for 11.
INSTANTIATE_TEST_SUITE_P(
    Companions, CompanionFailureTest,
    ::testing::Values(
        CompanionFailureCase{"Missing", [](const RunFolder& f) { fs::remove(f.Path() / kCompanion); }, "1",
                             {"could not be started: No such file or directory"}},
        CompanionFailureCase{"NotExecutable",
                             [](const RunFolder& f) { ::chmod((f.Path() / kCompanion).c_str(), 0644); }, "1",
                             {"the companion could not be started: the file plugins/VantorQuillet/Quillet.exe is "
                              "not executable (mode 0644)\n"}},
        CompanionFailureCase{"WritableByOthers",
                             [](const RunFolder& f) { ::chmod((f.Path() / kCompanion).c_str(), 0757); }, "1",
                             {"the companion could not be started: the file plugins/VantorQuillet/Quillet.exe may be "
                              "changed by group or others (mode 0757, owner ",
                              "everyone may write to it; fix: chmod o-w {folder}/plugins/VantorQuillet/Quillet.exe\n"}},
        CompanionFailureCase{"ExitsAtOnce", [](const RunFolder& f) { ReplaceCompanionWithScript(f, "exit 0"); }, "6.5",
                             {"no new frame for 5 seconds on channel"}},
        CompanionFailureCase{"StopsMidRun",
                             [](const RunFolder& f) {
                                 // Started by its descriptor, a script's $0 is /dev/fd/N; it runs in the host's folder.
                                 ReplaceCompanionWithScript(f, "exec timeout 2 plugins/VantorQuillet/Quillet.real \"$@\"");
                             },
                             "11", {"; its companion stopped writing"}}),
    testing_support::CaseLabel());

// A companion that starts but cannot run says why only in its own log: the host's warning that no
// frame came quotes what it wrote there during this run, names the file, and says that it ended.
struct CannotRunCase : testing_support::LabelledCase {
    // script is the body placed after the shebang.
    const char* script;
    // Each entry of in_warning must appear somewhere on the warning's line.
    std::vector<const char*> in_warning;
};

class CompanionThatCannotRunTest : public ::testing::TestWithParam<CannotRunCase> {};

TEST_P(CompanionThatCannotRunTest, TheNoFrameWarningQuotesItsLogAndSaysItEnded) {
    RunFolder folder(std::string("cannot-run-") + GetParam().label);
    ReplaceCompanionWithScript(folder, GetParam().script);
    // The log is seeded with words from an earlier run, which the warning must leave out, so only
    // this run's output is quoted.
    fs::create_directories(folder.Path() / "logs");
    folder.Write("logs/companion.log", "words of an earlier run\n");
    EXPECT_EQ(folder.RunHost({"--seconds", "6.5"}, kTestPattern), 1) << folder.Read("logs/host.log");
    const std::string log = folder.Read("logs/host.log");
    const auto at = log.find("no new frame for 5 seconds");
    ASSERT_NE(at, std::string::npos) << log;
    // This cuts out the one line holding the warning, from just after the newline before it to the
    // newline after it. If no newline comes before it, rfind gives npos and npos + 1 wraps to 0,
    // so the line starts at the top of the log.
    const std::string warning = log.substr(log.rfind('\n', at) + 1, log.find('\n', at) - log.rfind('\n', at) - 1);
    const std::string file = (folder.Path() / "logs" / "companion.log").string();
    EXPECT_NE(warning.find("; the last lines of " + file + ": \""), std::string::npos) << warning;
    for (const char* words : GetParam().in_warning) EXPECT_NE(warning.find(words), std::string::npos) << words << "\n" << warning;
    EXPECT_EQ(warning.find("earlier run"), std::string::npos) << "only this run's words are quoted\n" << warning;
}

// The missing module makes python3 end with status 1, and its last error line is quoted with the
// newline written as \x0A. The other script prints "starting up" and then kills itself, which is
// reported as signal 9.
INSTANTIATE_TEST_SUITE_P(
    Companions, CompanionThatCannotRunTest,
    ::testing::Values(
        CannotRunCase{"PythonModuleMissing",
                      "exec python3 -c 'import quillet_no_such_module'",
                      {"its companion has not written any; it ended ", " s after it started, with exit status 1;",
                       "\\x0AModuleNotFoundError: No module named 'quillet_no_such_module'\""}},
        CannotRunCase{"KilledAtOnce", "echo starting up; kill -KILL $$",
                      {"; it ended ", " s after it started, by signal 9;", ": \"starting up\""}}),
    testing_support::CaseLabel());

}  // namespace
