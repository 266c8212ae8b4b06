// Each example companion, and a gst-launch-1.0 pipeline, as the companion of a real host: the host
// starts it, shows its picture, and when the host is gone the companion and the block go too.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <optional>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <ostream>

#include "apps/common/png_file.h"
#include "tests/e2e/run_folder.h"
#include "tests/support/case_label.h"
#include "tests/support/other_user.h"

namespace {

using testing_support::RunFolder;
namespace fs = std::filesystem;

struct Probe {
    unsigned x, y;
    std::array<int, 3> low;   // each channel at least this
    std::array<int, 3> high;  // and at most this
};

struct ExampleCase : testing_support::LabelledCase {
    std::string program;  // copied in as plugins/VantorQuillet/Quillet.exe
    std::string script;   // or, when not empty, this text
    std::map<std::string, std::string> environment;
    std::vector<Probe> probes;         // points of the 640 x 360 item at the canvas's top left
    std::vector<std::string> carried;  // what the run folder carries besides, as build/run does
    std::string caller_folder;         // where the host is started from
    // Another user holds the abstract socket name by which the examples once claimed the channel.
    bool old_claim_squatted = false;
};

// Binds the abstract name "quillet-companion:CHANNEL", as the examples' claim once was, and keeps
// it: true when bound.
bool BindOldClaimName(const std::string& channel) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string name = "quillet-companion:" + channel;
    std::memcpy(address.sun_path + 1, name.data(), std::min(name.size(), sizeof address.sun_path - 2));
    const int held = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + std::min(name.size(), sizeof address.sun_path - 2));
    return held >= 0 && ::bind(held, reinterpret_cast<const sockaddr*>(&address), size) == 0;
}

// The examples draw green growing downwards: dark at the top, bright at the bottom.
const std::vector<Probe> kGreenGrowsDownwards{{100, 10, {0, 0, 0}, {255, 30, 255}},
                                              {100, 350, {0, 220, 0}, {255, 255, 255}}};
// videotestsrc's colour bars: white at the top left, dark blue at the bottom left.
const std::vector<Probe> kColourBars{{40, 40, {250, 250, 250}, {255, 255, 255}},
                                     {40, 340, {0, 0, 120}, {5, 5, 136}}};

// A sanitized quilletsink loaded into gst-launch-1.0 needs the sanitizer's runtime first.
std::map<std::string, std::string> SanitizerEnvironment() {
    if (!*QUILLET_SANITIZER_PRELOAD) return {};
    return {{"LD_PRELOAD", QUILLET_SANITIZER_PRELOAD}, {"ASAN_OPTIONS", "detect_leaks=0"}};
}

// Nothing inherited points the examples at a module or the elements. Only a program that loads
// the sanitized quilletsink gets the sanitizer's runtime (an interpreter started under it fails).
std::map<std::string, std::string> AsWritten(bool loads_quilletsink = false) {
    std::map<std::string, std::string> environment;
    if (loads_quilletsink) environment = SanitizerEnvironment();
    environment["PYTHONPATH"] = "";
    environment["GST_PLUGIN_PATH"] = "";
    return environment;
}

std::map<std::string, std::string> GstEnvironment() {
    std::map<std::string, std::string> environment = SanitizerEnvironment();
    environment["GST_PLUGIN_PATH"] = QUILLET_RUN_DIR "/gstreamer-1.0";
    return environment;
}

class CompanionExampleTest : public ::testing::TestWithParam<ExampleCase> {};

TEST_P(CompanionExampleTest, HostShowsItsPictureAndNothingOutlivesTheHost) {
    const ExampleCase& example = GetParam();
    RunFolder folder(std::string("example-") + example.label, false);
    const fs::path companion = folder.Path() / "plugins" / "VantorQuillet" / "Quillet.exe";
    if (example.script.empty()) {
        fs::copy_file(example.program, companion);
    } else {
        folder.Write("plugins/VantorQuillet/Quillet.exe", example.script);
    }
    fs::permissions(companion, fs::perms::owner_all);
    for (const std::string& carried : example.carried) folder.CopyFromBuild(carried);
    std::optional<testing_support::ChildAsOtherUser> squatter;
    if (example.old_claim_squatted) {
        std::string why;
        const std::optional<testing_support::OtherUser> other = testing_support::FindOtherUser(why);
        if (!other) GTEST_SKIP() << why;
        const std::string channel = "{example-squatted-" + std::to_string(::getpid()) + "}";
        folder.Write("scenes.json", "{\"scenes\": {\"Scene 1\": {\"sceneGuid\": \"" + channel +
                                        "\", \"Quillet\": {\"class\": \"Vantor直播Quillet\", \"x\": 0, \"y\": 0}}}}");
        squatter.emplace(*other, [channel] { return BindOldClaimName(channel); }, [] { return true; });
        ASSERT_TRUE(squatter->SetUp()) << "the other user could not bind the old claim's name";
    }
    // Long enough for an interpreter started on a busy machine to show its first frames.
    const std::string out = (folder.Path() / "out").string();
    ASSERT_EQ(folder.RunHostFrom(example.caller_folder, {"--seconds", "8", "--out", out}, example.environment), 0)
        << folder.Read("logs/host.log") << folder.Read("logs/companion.log");

    apps::RgbaImage picture;
    std::string error;
    ASSERT_TRUE(apps::ReadPng((folder.Path() / "out" / "last.png").string(), picture, error)) << error;
    for (const Probe& probe : example.probes) {
        const std::uint8_t* pixel = picture.At(probe.x, probe.y);
        for (int c = 0; c < 3; ++c) {
            EXPECT_GE(pixel[c], probe.low[c]) << "(" << probe.x << ", " << probe.y << ") channel " << c;
            EXPECT_LE(pixel[c], probe.high[c]) << "(" << probe.x << ", " << probe.y << ") channel " << c;
        }
    }
    const nlohmann::json scenes = nlohmann::json::parse(folder.Read("scenes.json"));
    const std::string scene_key = scenes["scenes"]["Scene 1"]["sceneGuid"];
    EXPECT_EQ(scenes["scenes"]["Scene 1"]["Quillet"]["cx"], 640);
    testing_support::ExpectNothingLeftBehind(scene_key);
}

INSTANTIATE_TEST_SUITE_P(
    Examples, CompanionExampleTest,
    ::testing::Values(
        // As README has them tried: copied over the companion, the host run from the checkout's
        // root or from elsewhere, nothing set; the run folder carries the module and the elements.
        ExampleCase{"C", QUILLET_EXAMPLE_C_COMPANION, "", AsWritten(), kGreenGrowsDownwards, {}, "/"},
        ExampleCase{"Python", QUILLET_SOURCE_DIR "/examples/python/companion.py", "", AsWritten(), kGreenGrowsDownwards,
                    {"python"}, QUILLET_SOURCE_DIR},
        ExampleCase{"GStreamer", QUILLET_SOURCE_DIR "/examples/gstreamer/companion.sh", "", AsWritten(true),
                    kColourBars, {"gstreamer-1.0"}, "/"},
        // A module installed elsewhere serves when the run folder carries none.
        ExampleCase{"PythonModuleOnPythonPath", QUILLET_SOURCE_DIR "/examples/python/companion.py", "",
                    {{"PYTHONPATH", QUILLET_SOURCE_DIR "/sdk/python"}}, kGreenGrowsDownwards, {}, "/"},
        // A pipeline that ends by itself after 120 buffers, 4 seconds at 30 a second, while the host still holds the block.
        ExampleCase{"GstLaunchNumBuffers", "",
                    "#!/bin/sh\nexec gst-launch-1.0 -q videotestsrc num-buffers=120 ! "
                    "video/x-raw,format=RGBA,width=640,height=360,framerate=30/1 ! quilletsink channel=\"$3\"\n",
                    GstEnvironment(), kColourBars, {}, "/"},
        // Another user who binds the name the examples once claimed by silences them no more.
        ExampleCase{"COldClaimNameHeldByAnotherUser", QUILLET_EXAMPLE_C_COMPANION, "", AsWritten(),
                    kGreenGrowsDownwards, {}, "/", true},
        ExampleCase{"PythonOldClaimNameHeldByAnotherUser", QUILLET_SOURCE_DIR "/examples/python/companion.py", "",
                    AsWritten(), kGreenGrowsDownwards, {"python"}, QUILLET_SOURCE_DIR, true}),
    testing_support::CaseLabel{});

}  // namespace
