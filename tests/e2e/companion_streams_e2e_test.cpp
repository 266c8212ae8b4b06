// The companion never holds the host's standard streams: a caller that reads the host's output to
// its end (as a capturing subprocess call does) is done when the host is, however long the
// companion runs on, and the companion's own lines go to its log.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <string>

#include "tests/e2e/run_folder.h"

namespace {

using testing_support::RunFolder;

TEST(CompanionStreamsEndToEndTest, ACapturingCallerIsDoneWhenTheHostIsThoughTheCompanionRunsOn) {
    RunFolder folder("streams");
    // A companion that says a line on each stream and then outlives the host by far.
    folder.Write("plugins/VantorQuillet/Quillet.exe",
                 "#!/bin/sh\n"
                 "echo $$ > companion.pid\n"
                 "echo 'companion says out'\n"
                 "echo 'companion says err' >&2\n"
                 "exec sleep 60\n");
    ::chmod((folder.Path() / "plugins/VantorQuillet/Quillet.exe").c_str(), 0755);

    const RunFolder::CapturedRun run =
        folder.RunHostCaptured({"--seconds", "1"}, {}, /*timeout_seconds=*/20);
    const std::string pid_text = folder.Read("companion.pid");
    const int companion = pid_text.empty() ? -1 : std::stoi(pid_text);
    const bool companion_ran_on = companion > 0 && ::kill(companion, 0) == 0;
    if (companion > 0) ::kill(companion, SIGKILL);

    EXPECT_TRUE(run.output_ended) << "the host's output stayed open after it ended:\n"
                                  << run.output;
    EXPECT_NE(run.status, -1) << run.output;
    EXPECT_TRUE(companion_ran_on) << "the case needs a companion that outlives the host";
    EXPECT_EQ(run.output.find("companion says"), std::string::npos) << run.output;
    const std::string log = folder.Read("logs/companion.log");
    EXPECT_NE(log.find("companion says out\n"), std::string::npos) << log;
    EXPECT_NE(log.find("companion says err\n"), std::string::npos) << log;
}

}  // namespace
