// The host application as an installation: started from any folder, and a scene file that is
// refused whole, written back unchanged, or held by one host at a time.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ostream>

#include "tests/e2e/run_folder.h"
#include "tests/support/case_label.h"

namespace {

using testing_support::RunFolder;
using testing_support::kTestPattern;
using testing_support::Occurrences;
namespace fs = std::filesystem;

// The host runs with `caller` as its working folder, so the relative `--out shots` and `--scenes
// my.json` must resolve there, while its log still lands in the host's own folder, as the checks
// below tell apart.
TEST(HostInstallationTest, StartedFromAnotherFolderFindsItsOwnFilesAndWritesTheUsersWhereAsked) {
    RunFolder folder("elsewhere");
    const fs::path caller = folder.Path() / "caller";
    fs::create_directories(caller);
    // The file holds a scene with no `sceneGuid`; finding one in it after the run shows the host
    // wrote it back to this same path.
    folder.Write("caller/my.json", R"({"scenes": {"Scene 1": {"Quillet": {"class": "Vantor直播Quillet"}}}})");
    ASSERT_EQ(folder.RunHostFrom(caller.string(), {"--seconds=4", "--out", "shots", "--scenes", "my.json"}, kTestPattern),
              0)
        << folder.Read("logs/host.log");
    EXPECT_NE(folder.Read("caller/my.json").find("sceneGuid"), std::string::npos) << "written back where it was";
    EXPECT_TRUE(fs::exists(caller / "shots" / "last.png"));
    // Neither a log folder nor a default `scenes.json` may appear in the caller's folder; the host
    // keeps those beside itself.
    EXPECT_FALSE(fs::exists(caller / "logs")) << "the log belongs in the host's folder";
    EXPECT_FALSE(fs::exists(caller / "scenes.json"));
    const std::string log = folder.Read("logs/host.log");
    // "Successed!" and "Width: 640" in the host's log stand for the companion having been found
    // and its frames shown.
    EXPECT_NE(log.find("Successed!"), std::string::npos) << "the companion was found\n" << log;
    EXPECT_NE(log.find("Width: 640"), std::string::npos) << "its frames were shown\n" << log;
    EXPECT_NE(log.find("started in " + caller.string()), std::string::npos) << log;
}

// A scene file named on the command line that is not there is a mistake (a typo, most likely), not
// a first run: nothing is run and nothing is made, and the words say how to get a scene file.
TEST(HostSceneFileTest, NamedFileThatDoesNotExistIsAnErrorAndNothingIsMade) {
    // A named scene file that is missing ends the run with status 2 before anything is created: no
    // file, no `.lock` beside it, and no default `scenes.json`.
    RunFolder folder("scenes-typo");
    EXPECT_EQ(folder.RunHost({"--scenes", "nosuch.json", "--frames", "3"}, kTestPattern), 2);
    EXPECT_FALSE(fs::exists(folder.Path() / "nosuch.json"));
    EXPECT_FALSE(fs::exists(folder.Path() / "nosuch.json.lock"));
    EXPECT_FALSE(fs::exists(folder.Path() / "scenes.json"));
    const std::string log = folder.Read("logs/host.log");
    // The message names the path made absolute against the host's folder, not the bare
    // `nosuch.json` given on the command line.
    EXPECT_NE(log.find("--scenes " + (folder.Path() / "nosuch.json").string() + ": no such file"), std::string::npos)
        << log;
    EXPECT_NE(log.find("Run without --scenes for the default scene"), std::string::npos) << log;
    EXPECT_EQ(log.find("Successed!"), std::string::npos) << "no companion was started\n" << log;
}

// `text` is written as `scenes.json` before the run; `logged` is a piece the refusal in the host's
// log must contain.
struct RefusedFileCase : testing_support::LabelledCase {
    std::string text;
    const char* logged;
};

class RefusedSceneFileTest : public ::testing::TestWithParam<RefusedFileCase> {};

// A refused file must come back byte for byte as written, so a failed load never turns into a
// save.
TEST_P(RefusedSceneFileTest, StopsWithStatus2AndLeavesTheFileAsItWas) {
    RunFolder folder(std::string("refused-") + GetParam().label);
    folder.Write("scenes.json", GetParam().text);
    EXPECT_EQ(folder.RunHost({"--frames", "3"}, kTestPattern), 2);
    EXPECT_EQ(folder.Read("scenes.json"), GetParam().text);
    EXPECT_NE(folder.Read("logs/host.log").find(GetParam().logged), std::string::npos) << folder.Read("logs/host.log");
}

// Each case fails a different check: syntax with its line and column, a number out of a double's
// range either way, nesting depth, a NUL inside a text, or a member the host writes itself held as
// the wrong kind of value.
INSTANTIATE_TEST_SUITE_P(
    Files, RefusedSceneFileTest,
    ::testing::Values(
        RefusedFileCase{"Malformed", "{\n  \"scenes\": {\n    \"Scene 1\": { \"Quillet\": { \"x\": 0,, } }\n}\n",
                        "line 3, column"},
        RefusedFileCase{"HugeNumber", "{\"scenes\": {\"S\": {\"Q\": {\"x\": 1e400}}}}", "/scenes/S/Q/x"},
        RefusedFileCase{"DeepNesting", std::string(20000, '[') + std::string(20000, ']'), "top level"},
        RefusedFileCase{"DeepObjects", [] {
                            // 20000 objects, each opening the key "a", with 1 at the centre and
                            // 20000 closing braces, so the text is well formed and only its depth
                            // is refused.
                            std::string text;
                            for (int i = 0; i < 20000; ++i) text += "{\"a\":";
                            return text + "1" + std::string(20000, '}');
                        }(), "nest more than 64"},
        RefusedFileCase{"NulInText", "{\"scenes\": {\"S\": {\"sceneGuid\": \"ab\\u0000cd\"}}}", "/scenes/S/sceneGuid"},
        RefusedFileCase{"UnderflowOfADouble", "{\"scenes\": {\"S\": {\"Q\": {\"x\": 1e-400}}}}", "/scenes/S/Q/x: the number 1e-400"},
        // Members the host writes itself, held in the other form: a save would write the name twice.
        RefusedFileCase{"ScenesAsAValue", "{\"scenes\": \"x\"}", "/scenes: must be an object"},
        RefusedFileCase{"DataAsAValue", "{\"scenes\": {\"S\": {\"Q\": {\"class\": \"Vantor直播Quillet\", \"data\": 5}}}}",
                        "/scenes/S/Q/data: must be an object"},
        RefusedFileCase{"SceneGuidAsAnObject",
                        "{\"scenes\": {\"S\": {\"sceneGuid\": {}, \"Q\": {\"class\": \"Vantor直播Quillet\"}}}}",
                        "/scenes/S/sceneGuid: must be a text"}),
    testing_support::CaseLabel());

// The file as an editor on another system may leave it: a byte-order mark, CR LF line ends, keys
// after child objects and a "-0". The run adds the item's size; the rest comes back as it stood.
TEST(HostSceneFileTest, WrittenBackInTheFilesOwnTextForm) {
    RunFolder folder("textform");
    // The key's last group is 200000000000 plus this process's id, so pid 4321 gives 200000004321;
    // each test process gets a key of its own, in the braced form of the other keys.
    const std::string key = "{E2E00000-0000-4000-8000-" + std::to_string(200000000000 + ::getpid()) + "}";
    // The text starts with a UTF-8 byte-order mark, ends every line in CR LF, puts `data` before
    // `class` and the scene's key after its child object, and holds `-0`.
    folder.Write("scenes.json", "\xEF\xBB\xBF{\r\n  \"scenes\": {\r\n    \"Scene 1\": {\r\n      \"Quillet\": {\r\n"
                                "        \"data\": {\"guid\": \"{S}\"},\r\n        \"class\": \"Vantor直播Quillet\",\r\n"
                                "        \"x\": -0,\r\n        \"y\": 0\r\n      },\r\n      \"sceneGuid\": \"" +
                                    key + "\"\r\n    }\r\n  }\r\n}\r\n");
    ASSERT_EQ(folder.RunHost({"--seconds", "3"}, kTestPattern), 0) << folder.Read("logs/host.log");
    const std::string saved = folder.Read("scenes.json");
    // `rfind` from position 0 only matches at the start, so this checks that the saved text still
    // opens with the byte-order mark and a CR LF.
    EXPECT_EQ(saved.rfind("\xEF\xBB\xBF{\r\n", 0), 0u) << saved;
    // Every line ends in CR LF exactly when the number of LF bytes equals the number of CR LF
    // pairs.
    EXPECT_EQ(Occurrences(saved, "\n"), Occurrences(saved, "\r\n")) << "every line ends in CR LF\n" << saved;
    EXPECT_NE(saved.find("\"x\": -0,"), std::string::npos) << saved;
    // `"cx": 640` is the size the run adds; the checks around it show everything else kept its
    // text and its order.
    EXPECT_NE(saved.find("\"cx\": 640"), std::string::npos) << "the run's own edit\n" << saved;
    EXPECT_LT(saved.find("\"data\""), saved.find("\"class\"")) << saved;
    EXPECT_LT(saved.find("\"Quillet\""), saved.find("\"sceneGuid\"")) << saved;
    testing_support::ExpectNothingLeftBehind(key);
}

// The file is made read-only (0444); the host must still run from it with status 0, leave it
// unchanged, and say so once in its log.
TEST(HostSceneFileTest, ReadOnlyFileIsUsedButNotWritten) {
    RunFolder folder("readonly");
    const std::string text = "{\"scenes\": {\"Scene 1\": {\"Quillet\": {\"class\": \"Vantor直播Quillet\"}}}}";
    folder.Write("scenes.json", text);
    ASSERT_EQ(::chmod((folder.Path() / "scenes.json").c_str(), 0444), 0);
    EXPECT_EQ(folder.RunHost({"--frames", "3"}, kTestPattern), 0) << folder.Read("logs/host.log");
    EXPECT_EQ(folder.Read("scenes.json"), text);
    EXPECT_EQ(Occurrences(folder.Read("logs/host.log"), "is read-only; it will not be written back"), 1u);
}

TEST(HostSceneFileTest, SecondHostOnTheSameFileIsRefused) {
    RunFolder folder("twohosts");
    // The first host is meant to outlive the second one's whole run: it is given 60 seconds and
    // ended with SIGINT below.
    const int first = testing_support::Start((folder.Path() / "quillet-host").string(), {"--seconds", "60"},
                                             kTestPattern, folder.Path().string());
    // The lock file appearing shows the first host holds the scene file before the second one
    // starts.
    ASSERT_TRUE(testing_support::WaitFor([&] { return fs::exists(folder.Path() / "scenes.json.lock"); }, 20.0));
    // The second host ends with status 1, and its log names the process id of the host holding the
    // file.
    EXPECT_EQ(folder.RunHost({"--frames", "3"}, kTestPattern), 1);
    EXPECT_NE(folder.Read("logs/host.log").find("another host (process " + std::to_string(first) + ") is using"),
              std::string::npos)
        << folder.Read("logs/host.log");
    ::kill(first, SIGINT);
    // The first host, interrupted, still saves and removes its lock; 130 is 128 plus SIGINT's
    // number, 2.
    EXPECT_EQ(testing_support::WaitForExit(first, 30.0), 130);
    EXPECT_TRUE(fs::exists(folder.Path() / "scenes.json")) << "the first host saved";
    EXPECT_FALSE(fs::exists(folder.Path() / "scenes.json.lock"));
}

// The file has three mistakes, an unknown current scene and two bad values in the source's data;
// each must be warned exactly once in a three-frame run, and the run still ends with status 0.
TEST(HostSceneFileTest, MistakesInTheSceneAreWarnedOnceEach) {
    RunFolder folder("mistakes");
    folder.Write("scenes.json", R"({"currentScene": "Nope", "scenes": {"Scene 1": {"Quillet": {
        "class": "Vantor直播Quillet", "data": {"keyColor": "#00ff00", "opacity": "half"}}}}})");
    EXPECT_EQ(folder.RunHost({"--frames", "3"}, kTestPattern), 0) << folder.Read("logs/host.log");
    const std::string log = folder.Read("logs/host.log");
    EXPECT_EQ(Occurrences(log, "/currentScene: expected the name of a scene under /scenes, not \"Nope\"; showing \"Scene 1\""), 1u) << log;
    EXPECT_EQ(Occurrences(log, "/scenes/Scene 1/Quillet/data/keyColor: expected a colour"), 1u) << log;
    EXPECT_EQ(Occurrences(log, "/scenes/Scene 1/Quillet/data/opacity: expected a whole number"), 1u) << log;
}

// `arguments` go to the host as given; `logged` is a piece the log must contain.
struct NotDoneCase : testing_support::LabelledCase {
    std::vector<std::string> arguments;
    std::string scenes;  // empty: the default scene
    const char* logged;
};

class NotDoneTest : public ::testing::TestWithParam<NotDoneCase> {};

TEST_P(NotDoneTest, EndsWithStatus1AndSaysWhy) {
    RunFolder folder(std::string("notdone-") + GetParam().label);
    // `empty` is an existing folder with nothing in it, so `--plugins empty` finds a folder but no
    // plug-in.
    fs::create_directories(folder.Path() / "empty");
    if (!GetParam().scenes.empty()) folder.Write("scenes.json", GetParam().scenes);
    EXPECT_EQ(folder.RunHost(GetParam().arguments, kTestPattern), 1) << folder.Read("logs/host.log");
    EXPECT_NE(folder.Read("logs/host.log").find(GetParam().logged), std::string::npos) << folder.Read("logs/host.log");
}

// Each run ends with status 1: no plug-in, a source of an unregistered type with or without a
// close match offered, or snapshots sent to a path under /proc that the host cannot write.
INSTANTIATE_TEST_SUITE_P(
    Runs, NotDoneTest,
    ::testing::Values(
        NotDoneCase{"NoPlugin", {"--frames", "3", "--plugins", "empty"}, "", "no plug-in (*.so) in "},
        NotDoneCase{"UnknownClass", {"--frames", "3"},
                    R"({"scenes": {"Scene 1": {"Cam": {"class": "NoSuchSource"}}}})",
                    "source \"Cam\" has no registered type \"NoSuchSource\" (registered: \"Vantor直播Quillet\"); skipped"},
        NotDoneCase{"ClassNameCloseToARegisteredOne", {"--frames", "3"},
                    R"({"scenes": {"Scene 1": {"Cam": {"class": "VantorQuillet"}}}})",
                    "source \"Cam\" has no registered type \"VantorQuillet\" (did you mean \"Vantor直播Quillet\"?); skipped"},
        NotDoneCase{"OutputNotWritable", {"--frames", "3", "--out", "/proc/quillet-snapshots"}, "",
                    "cannot write snapshots to /proc/quillet-snapshots"}),
    testing_support::CaseLabel());

}  // namespace
