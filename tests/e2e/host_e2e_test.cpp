// The host application, the plug-in and the demo companion together: real processes, real
// shared memory, pictures on disk.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <vector>

#include "apps/common/png_file.h"
#include "platform/shared_objects.h"
#include "tests/e2e/run_folder.h"

namespace {

using testing_support::RunFolder;
using testing_support::kTestPattern;
using Json = nlohmann::json;
namespace fs = std::filesystem;

// Runs the host in a per-test RunFolder against the companion's test pattern, then checks what it
// produced: pixel colours in the PNG snapshots, the sizes and keys written back into scenes.json,
// and lines in logs/host.log. Each scenario uses either the folder's default scene or a one-source
// scene built by SceneWithOneSource. Most finish with ExpectNothingLeftBehind on the scene key, so
// shared objects named after it must be gone once the host has exited. The interrupt and FIFO
// cases stop a long run with an interrupt after a delay and expect exit status 130.
constexpr std::array<int, 3> kRed{255, 0, 0};
constexpr std::array<int, 3> kBlue{0, 0, 255};
constexpr std::array<int, 3> kKey{0, 255, 0};
// kCanvas is the colour of canvas that no source covers; kKey is the colour the colour-key test
// expects to disappear.
constexpr std::array<int, 3> kCanvas{0x20, 0x24, 0x2C};

// The companion's fixed test pattern, at a size that does not change.
std::array<int, 3> Rgb(const apps::RgbaImage& image, unsigned x, unsigned y) {
    // Only the first three bytes are returned and alpha is dropped, so comparisons against the
    // three-element constants ignore transparency.
    const std::uint8_t* pixel = image.At(x, y);
    return {pixel[0], pixel[1], pixel[2]};
}

// A failed read records a non-fatal failure and still returns the image, so the test goes on to
// its other checks.
apps::RgbaImage LastPicture(const RunFolder& folder) {
    apps::RgbaImage image;
    std::string error;
    EXPECT_TRUE(apps::ReadPng((folder.Path() / "out" / "last.png").string(), image, error)) << error;
    return image;
}

std::string SceneWithOneSource(const Json& source) {
    Json document = {{"canvas", {{"width", 1280}, {"height", 720}}}, {"currentScene", "Scene 1"}};
    // Adding 100000000000 to the process id keeps the last group at twelve digits, so the key is
    // 38 characters long. For example, pid 4321 gives "{E2E00000-0000-4000-8000-100000004321}".
    // Different processes get different keys.
    document["scenes"]["Scene 1"]["sceneGuid"] = "{E2E00000-0000-4000-8000-" + std::to_string(100000000000 + ::getpid()) + "}";
    document["scenes"]["Scene 1"]["Quillet"] = source;
    return document.dump(2);
}

TEST(HostEndToEndTest, DefaultSceneShowsTheCompanionsFramesAndKeepsTheKeys) {
    RunFolder folder("default");
    // Four seconds of running with snapshots written to out/; the host's log is printed if the
    // exit status is not 0.
    ASSERT_EQ(folder.RunHost({"--seconds", "4", "--out", "out"}, kTestPattern), 0) << folder.Read("logs/host.log");

    // The first snapshot waits for the source's first texture: it is not the empty canvas.
    std::vector<fs::path> snapshots;
    for (const auto& entry : fs::directory_iterator(folder.Path() / "out")) {
        // rfind(prefix, 0) == 0 is a starts-with test, so only the numbered frame-* snapshots are
        // collected and last.png is not.
        if (entry.path().filename().string().rfind("frame-", 0) == 0) snapshots.push_back(entry.path());
    }
    ASSERT_FALSE(snapshots.empty());
    apps::RgbaImage first;
    std::string error;
    // min_element on the paths picks the lexicographically smallest name, which is the earliest
    // snapshot when the numbers are zero-padded, as in frame-00000.png.
    ASSERT_TRUE(apps::ReadPng(std::min_element(snapshots.begin(), snapshots.end())->string(), first, error)) << error;
    EXPECT_EQ(Rgb(first, 320, 90), kRed) << "the first snapshot shows the companion's frame";

    const apps::RgbaImage picture = LastPicture(folder);
    ASSERT_EQ(picture.width, 1280u);
    // The 640 x 360 test pattern sits at the canvas's top-left. Its top half is red, its lower
    // left blue and its lower right the key colour, so (1000, 600) lies outside it.
    EXPECT_EQ(Rgb(picture, 320, 90), kRed) << "the plain path shows the bottom-up frame upright";
    EXPECT_EQ(Rgb(picture, 160, 270), kBlue);
    EXPECT_EQ(Rgb(picture, 480, 270), kKey);
    EXPECT_EQ(Rgb(picture, 1000, 600), kCanvas);

    const Json scenes = Json::parse(folder.Read("scenes.json"));
    const Json& scene = scenes["scenes"]["Scene 1"];
    const std::string scene_key = scene["sceneGuid"];
    // A braced GUID is 38 characters: two braces, 32 hex digits and four hyphens.
    EXPECT_EQ(scene_key.size(), 38u);
    const Json& source = scene["Quillet"];
    EXPECT_EQ(source["data"]["guid"].get<std::string>().size(), 38u);
    // The saved item size equals the frame's size, a scale of one.
    EXPECT_EQ(source["cx"], 640);
    EXPECT_EQ(source["cy"], 360);
    EXPECT_EQ(source["orix"], 640);
    EXPECT_EQ(source["oriy"], 360);

    const std::string log = folder.Read("logs/host.log");
    // Each expected line is searched for separately, and a missing one prints the whole log.
    for (const char* line : {"Using bitmap image", "Successed!", "Width: 640", "Height: 360", "cx: 640", "cy: 360"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
    // The source's line at the end of the run, after the host's own, whether its writer stamps frames or not.
    const auto rendered = log.find("host: rendered ");
    // The search starts at the first "host: rendered ", so a source line printed earlier in the
    // run is not taken. If "rendered" is absent, searching from npos returns npos and the
    // assertion below fails.
    const auto source_line = log.find("host: source \"Quillet\": ", rendered);
    ASSERT_NE(source_line, std::string::npos) << log;
    const std::string end_of_run = log.substr(source_line, log.find('\n', source_line) - source_line);
    // Textures beside the frames written and the refresh interval that bounds them.
    EXPECT_TRUE(std::regex_search(end_of_run, std::regex(R"(: [0-9]+ textures made from [0-9]+ frames written \(refresh )"
                                                         R"(at most every 1000 ms\); )")))
        << end_of_run;
    // The end-of-run line must also report a count of frames thrown away.
    EXPECT_NE(end_of_run.find(" thrown away"), std::string::npos) << end_of_run;
    testing_support::ExpectNothingLeftBehind(scene_key);
}

TEST(HostEndToEndTest, ColorKeyShowsTheCanvasThroughTheKeyColour) {
    RunFolder folder("colorkey");
    folder.Write("scenes.json",
                 SceneWithOneSource({{"class", "Vantor直播Quillet"}, {"x", 0}, {"y", 0},
                                     {"data", {{"useColorKey", 1}, {"keyColor", 0xFF00FF00u}, {"keySimilarity", 10}}}}));
    ASSERT_EQ(folder.RunHost({"--seconds", "4", "--out", "out"}, kTestPattern), 0) << folder.Read("logs/host.log");
    const apps::RgbaImage picture = LastPicture(folder);
    // Upright, as on the plain path: the shader samples the bottom-up frame flipped.
    EXPECT_EQ(Rgb(picture, 320, 90), kRed);
    EXPECT_EQ(Rgb(picture, 160, 270), kBlue);
    // Where the plain run showed kKey, the keyed run shows the canvas behind it.
    EXPECT_EQ(Rgb(picture, 480, 270), kCanvas) << "the key colour is keyed out";
    const Json scenes = Json::parse(folder.Read("scenes.json"));
    testing_support::ExpectNothingLeftBehind(scenes["scenes"]["Scene 1"]["sceneGuid"]);
}

TEST(HostEndToEndTest, ItemKeepsItsScaleWhenTheFrameSizeChanges) {
    RunFolder folder("resize");
    folder.Write("scenes.json", SceneWithOneSource({{"class", "Vantor直播Quillet"}, {"x", 0}, {"y", 0},
                                                    {"cx", 160}, {"cy", 90}, {"orix", 320}, {"oriy", 180},
                                                    {"data", Json::object()}}));
    const std::map<std::string, std::string> schedule{{"QUILLET_COMPANION_PATTERN", "test"},
                                                      {"QUILLET_COMPANION_SIZES", "320x180:2,640x360:600"}};
    ASSERT_EQ(folder.RunHost({"--seconds", "5", "--out", "out"}, schedule), 0) << folder.Read("logs/host.log");
    const Json scenes = Json::parse(folder.Read("scenes.json"));
    const Json& source = scenes["scenes"]["Scene 1"]["Quillet"];
    // Keeping the half scale after the switch gives 640 * 160 / 320 = 320 and 360 * 90 / 180 =
    // 180.
    EXPECT_EQ(source["cx"], 320) << "half the frame's width, as before";
    EXPECT_EQ(source["cy"], 180);
    EXPECT_EQ(source["orix"], 640);
    EXPECT_EQ(source["oriy"], 360);
    const std::string log = folder.Read("logs/host.log");
    EXPECT_LT(log.find("Width: 320"), log.find("Width: 640")) << log;
    const apps::RgbaImage picture = LastPicture(folder);
    EXPECT_EQ(Rgb(picture, 160, 45), kRed);
    // The item at the origin is 320 wide, so (160, 45) is in its red top half and (480, 45) lies
    // past its right edge.
    EXPECT_EQ(Rgb(picture, 480, 45), kCanvas) << "the item is 320 x 180";
    testing_support::ExpectNothingLeftBehind(scenes["scenes"]["Scene 1"]["sceneGuid"]);
}

TEST(HostEndToEndTest, MissingCompanionIsWarnedAndTheHostCarriesOn) {
    RunFolder folder("nocompanion", /*with_companion=*/false);
    // Without a companion the run ends with status 1 rather than 0, yet it still renders.
    ASSERT_EQ(folder.RunHost({"--seconds", "1.5", "--out", "out"}, kTestPattern), 1);
    const std::string log = folder.Read("logs/host.log");
    // Both launch-failure lines carry the value 2 reported for the companion that could not be
    // started.
    EXPECT_NE(log.find("return value:2"), std::string::npos) << log;
    EXPECT_NE(log.find("GetLastError: 2"), std::string::npos) << log;
    // One path style, said once.
    EXPECT_NE(log.find("[warning] LaunchCompanion: the companion plugins/VantorQuillet/Quillet.exe could not be "
                       "started: No such file or directory\n"),
              std::string::npos)
        << log;
    // The companion's path appears exactly once, in the warning, so no second report of it in
    // another form.
    EXPECT_EQ(testing_support::Occurrences(log, "Quillet.exe"), 1u) << log;
    EXPECT_NE(log.find("rendered"), std::string::npos) << log;
    // With no frames the item's area stays the canvas colour.
    EXPECT_EQ(Rgb(LastPicture(folder), 320, 90), kCanvas) << "nothing to show without a companion";
}

}  // namespace

namespace {

TEST(HostEndToEndTest, InterruptedHostStopsCleanlyAndSaves) {
    RunFolder folder("interrupt");
    // A 600-second run is interrupted after 2.5 seconds, with 20 seconds allowed in all. Status
    // 130 is the 128-plus-SIGINT exit status.
    EXPECT_EQ(folder.RunHost({"--seconds", "600"}, kTestPattern, /*interrupt_after=*/2.5, /*timeout_seconds=*/20), 130)
        << folder.Read("logs/host.log");
    const Json scenes = Json::parse(folder.Read("scenes.json"));
    const Json& source = scenes["scenes"]["Scene 1"]["Quillet"];
    // The configuration saved on interrupt still holds the item's size.
    EXPECT_EQ(source["cx"], 640) << folder.Read("scenes.json");
    testing_support::ExpectNothingLeftBehind(scenes["scenes"]["Scene 1"]["sceneGuid"]);
}

}  // namespace

namespace {

// Something that is not a block at the block's name: the host warns once, carries on, stops on
// SIGINT and saves its configuration, instead of hanging for ever when the source goes.
TEST(HostEndToEndTest, FifoAtTheBlockNameIsRefusedAndTheHostStillStopsAndSaves) {
    RunFolder folder("fifo", /*with_companion=*/false);
    const std::string scene = SceneWithOneSource({{"class", "Vantor直播Quillet"}, {"x", 0}, {"y", 0},
                                                  {"data", Json::object()}});
    folder.Write("scenes.json", scene);
    const std::string key = Json::parse(scene)["scenes"]["Scene 1"]["sceneGuid"];
    // The FIFO sits exactly where the host looks for the scene's block, named from "/PCQuillet"
    // and the key.
    const std::string fifo = platform::SharedObjectPath("/PCQuillet" + key);
    ::unlink(fifo.c_str());
    // Any leftover from an earlier run was unlinked just before, so mkfifo must succeed here. The
    // FIFO is unlinked again after the run whatever its result.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(folder.RunHost({"--seconds", "600"}, kTestPattern, /*interrupt_after=*/2.0, /*timeout_seconds=*/20), 130)
        << folder.Read("logs/host.log");
    ::unlink(fifo.c_str());
    const std::string log = folder.Read("logs/host.log");
    const std::string refusal = "not a regular shared-memory object";
    ASSERT_NE(log.find(refusal), std::string::npos) << log;
    // Searching again from just past the first refusal must find nothing, so the host warned only
    // once.
    EXPECT_EQ(log.find(refusal, log.find(refusal) + 1), std::string::npos) << "warned more than once";
    // The host must still save the configuration, named by its full path, after the refusal.
    EXPECT_NE(log.find("saved " + (folder.Path() / "scenes.json").string()), std::string::npos) << log;
}

}  // namespace
