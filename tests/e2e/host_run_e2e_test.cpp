// How a run of the host application ends: the signals that stop it, a standard output nobody
// reads, a save that fails, a frame rate it cannot hold, and the validation's last line.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>

#include "tests/e2e/run_folder.h"
#include "tests/support/case_label.h"

namespace {

using testing_support::RunFolder;
using testing_support::kTestPattern;
using testing_support::Occurrences;
namespace fs = std::filesystem;

int StartHost(const RunFolder& folder, const std::vector<std::string>& arguments) {
    return testing_support::Start((folder.Path() / "quillet-host").string(), arguments, kTestPattern,
                                  folder.Path().string());
}

struct StopCase : testing_support::LabelledCase {
    std::vector<int> signals;  // sent in turn, half a second apart, once the host runs
    int status;
};

class HostStopSignalTest : public ::testing::TestWithParam<StopCase> {};

TEST_P(HostStopSignalTest, StopsCleanlyAndSaves) {
    RunFolder folder(std::string("signal-") + GetParam().label);
    const int host = StartHost(folder, {"--seconds", "600"});
    ASSERT_TRUE(testing_support::WaitFor([&] { return fs::exists(folder.Path() / "scenes.json.lock"); }, 20.0));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    for (const int signal : GetParam().signals) {
        ::kill(host, signal);  // not reaped yet, so the id is still the host's
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    EXPECT_EQ(testing_support::WaitForExit(host, 30.0), GetParam().status) << folder.Read("logs/host.log");
    EXPECT_NE(folder.Read("logs/host.log").find("saved " + (folder.Path() / "scenes.json").string()), std::string::npos)
        << folder.Read("logs/host.log");
    EXPECT_FALSE(fs::exists(folder.Path() / "scenes.json.lock"));
}

INSTANTIATE_TEST_SUITE_P(Signals, HostStopSignalTest,
                         ::testing::Values(StopCase{"Interrupt", {SIGINT}, 130}, StopCase{"Terminate", {SIGTERM}, 130},
                                           StopCase{"HangUp", {SIGHUP}, 130},
                                           // A broken pipe does not stop the host; the interrupt after it does.
                                           StopCase{"BrokenPipeThenInterrupt", {SIGPIPE, SIGINT}, 130}),
                         testing_support::CaseLabel());

// `quillet-host ... | head -1` gone: every line the host prints then meets a closed pipe.
TEST(HostOutputTest, StandardOutputAndErrorNobodyReadsDoNotStopTheRun) {
    RunFolder folder("closedpipe");
    const pid_t host = ::fork();
    if (host == 0) {
        int ends[2];
        if (::pipe(ends) != 0 || ::dup2(ends[1], 1) < 0 || ::dup2(ends[1], 2) < 0) ::_exit(126);
        ::close(ends[0]);
        for (const auto& [name, value] : kTestPattern) ::setenv(name.c_str(), value.c_str(), 1);
        if (::chdir(folder.Path().c_str()) != 0) ::_exit(126);
        const std::string program = (folder.Path() / "quillet-host").string();
        ::execl(program.c_str(), program.c_str(), "--frames", "30", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(host, 0);
    EXPECT_EQ(testing_support::WaitForExit(host, 30.0), 0) << folder.Read("logs/host.log");
    EXPECT_NE(folder.Read("logs/host.log").find("rendered 30 frames"), std::string::npos) << folder.Read("logs/host.log");
    EXPECT_TRUE(fs::exists(folder.Path() / "scenes.json"));
}

// The scene file's folder is moved away during the run, so the save after Ctrl-C cannot be made.
TEST(HostSaveTest, ASaveThatFailsEndsWith1EvenAfterAnInterrupt) {
    RunFolder folder("savefails");
    fs::create_directories(folder.Path() / "conf");
    const std::string scene = R"({"scenes": {"Scene 1": {"Quillet": {"class": "Vantor直播Quillet"}}}})";
    folder.Write("conf/scenes.json", scene);
    const int host = StartHost(folder, {"--seconds", "600", "--scenes", "conf/scenes.json"});
    ASSERT_TRUE(testing_support::WaitFor([&] { return fs::exists(folder.Path() / "conf" / "scenes.json.lock"); }, 20.0));
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    fs::rename(folder.Path() / "conf", folder.Path() / "moved");
    ::kill(host, SIGINT);
    EXPECT_EQ(testing_support::WaitForExit(host, 30.0), 1) << folder.Read("logs/host.log");
    const std::string log = folder.Read("logs/host.log");
    EXPECT_NE(log.find("interrupted"), std::string::npos) << log;
    EXPECT_EQ(log.find("saved " + (folder.Path() / "conf" / "scenes.json").string()), std::string::npos) << log;
    EXPECT_EQ(folder.Read("moved/scenes.json"), scene) << "nothing was written";
}

// A canvas whose clearing alone takes longer than the asked frame period: told once, summed up at
// the end, and the run ends with 1, since for most of it what was asked was not done.
TEST(HostFrameRateTest, ARateThatCannotBeHeldIsToldOnceAndEndsWith1) {
    RunFolder folder("slowcanvas");
    const std::string key = "{E2E00000-0000-4000-8000-" + std::to_string(300000000000 + ::getpid()) + "}";
    folder.Write("scenes.json", R"({"canvas": {"width": 7680, "height": 7680}, "scenes": {"Scene 1": {"sceneGuid": ")" +
                                    key + R"(", "Quillet": {"class": "Vantor直播Quillet"}}}})");
    // Long enough for whole seconds to be judged after a first frame that may be slow on a busy machine.
    EXPECT_EQ(folder.RunHost({"--seconds", "10", "--fps", "240"}, kTestPattern), 1) << folder.Read("logs/host.log");
    const std::string log = folder.Read("logs/host.log");
    EXPECT_EQ(Occurrences(log, "the frame rate of 240 per second is not held: "), 1u) << log;
    EXPECT_NE(log.find("drawing the canvas of 7680 x 7680"), std::string::npos) << log;
    EXPECT_NE(log.find("the frame rate of 240 per second was not held in "), std::string::npos) << log;
    EXPECT_NE(log.find("240 asked)"), std::string::npos) << log;
    testing_support::ExpectNothingLeftBehind(key);
}

struct ValidationCase : testing_support::LabelledCase {
    bool broken_module;  // a plug-ins folder holding a file that is no module
    int status;
    const char* last_line;
};

class ValidationSummaryTest : public ::testing::TestWithParam<ValidationCase> {};

TEST_P(ValidationSummaryTest, EndsWithTheCountsOfBoth) {
    RunFolder folder(std::string("validate-") + GetParam().label);
    std::string plugins = "plugins";
    if (GetParam().broken_module) {
        fs::create_directories(folder.Path() / "broken");
        folder.Write("broken/NotAModule.so", "not a module");
        plugins = "broken";
    }
    const std::string out = (folder.Path() / "validate.out").string();
    const std::string command = "cd '" + folder.Path().string() + "' && ./quillet-host --validate --check=module-load --seed=1 --plugins " +
                                plugins + " >'" + out + "' 2>&1 </dev/null";
    const int raw = std::system(command.c_str());
    const std::string printed = folder.Read("validate.out");
    EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, GetParam().status) << printed;
    const std::string ending = std::string("\n") + GetParam().last_line + "\n";
    ASSERT_GE(printed.size(), ending.size()) << printed;
    EXPECT_EQ(printed.substr(printed.size() - ending.size()), ending) << printed;
}

INSTANTIATE_TEST_SUITE_P(Modules, ValidationSummaryTest,
                         ::testing::Values(ValidationCase{"AllPass", false, 0, "1 passed, 0 failed"},
                                           ValidationCase{"OneFails", true, 1, "0 passed, 1 failed"}),
                         testing_support::CaseLabel());

}  // namespace
