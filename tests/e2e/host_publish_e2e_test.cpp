// quillet-host --publish: the composed canvas in a channel's block while the host runs, upright as
// the host's own last.png holds it, and gone with the host; what cannot be published is refused at
// the start, and a channel another user holds is warned of while the run goes on.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "apps/common/png_file.h"
#include "contract/block_layout.h"
#include "reader/frame_copy.h"
#include "tests/e2e/run_folder.h"
#include "tests/support/case_label.h"

namespace {

using testing_support::kTestPattern;
using testing_support::Occurrences;
using testing_support::RunFolder;
namespace fs = std::filesystem;

// Starts the host with --publish and reads the published canvas back through
// reader::BlockFrameReader, comparing it with the host's out/last.png. Refused publish settings
// must stop the host at start with status 2, and a channel another user holds must only be warned
// of. SceneKey and Channel add the process id, so names from concurrent runs differ, and
// SceneKey's offset separates keys within one run. For example, offset 2 with pid 4321 gives
// 400000000000 + 2000000 + 4321 = 400002004321 as the key's last group.
std::string SceneKey(int offset) {
    return "{E2E00000-0000-4000-8000-" + std::to_string(400000000000 + offset * 1000000 + ::getpid()) + "}";
}

std::string Channel(const std::string& what) { return "e2e-publish-" + what + "-" + std::to_string(::getpid()); }

TEST(HostPublishTest, TheBlockHoldsTheCanvasUprightWhileTheHostRunsAndGoesWithIt) {
    RunFolder folder("publish");
    const std::string key = SceneKey(1);
    const std::string channel = Channel("canvas");
    // The source off the canvas's corner, so the canvas is neither the frame nor symmetric.
    folder.Write("scenes.json", R"({"canvas": {"width": 800, "height": 450}, "scenes": {"Scene 1": {"sceneGuid": ")" +
                                    key + R"(", "Quillet": {"class": "Vantor直播Quillet", "x": 40, "y": 30}}}})");
    // Start returns without waiting, so the block can be read while the host runs; 600 seconds
    // keeps it running until it is signalled.
    const int host = testing_support::Start((folder.Path() / "quillet-host").string(),
                                            {"--seconds", "600", "--out", "out", "--publish", channel}, kTestPattern,
                                            folder.Path().string());
    ASSERT_GT(host, 0);

    reader::BlockFrameReader reader(channel);
    // A buffer of kMaxPixelBytes fits any frame the block can hold.
    std::vector<std::uint8_t> buffer(contract::kMaxPixelBytes);
    reader::CopiedFrame frame;
    const auto red_at = [&](unsigned x, unsigned y) {
        // Rows are tightly packed at four bytes per pixel, so (40, 30) on an 800-wide frame starts
        // at byte (30 * 800 + 40) * 4 = 96160.
        const std::uint8_t* pixel = buffer.data() + (std::size_t{y} * frame.width + x) * 4;
        return pixel[0] == 0xFF && pixel[1] == 0 && pixel[2] == 0;
    };
    // The companion's picture (its top half red) drawn at (40, 30) of the published canvas.
    const bool shown = testing_support::WaitFor(
        [&] {
            std::string detail;
            return reader.CopyNewFrame(buffer.data(), buffer.size(), frame, detail) == reader::CopyOutcome::kCopied &&
                   frame.whole && frame.width == 800 && frame.height == 450 && red_at(40, 30) && !red_at(39, 29);
        },
        30.0);
    // The reader is released before the host is stopped.
    reader.Release();
    ::kill(host, SIGTERM);  // not reaped yet, so the id is still the host's
    EXPECT_EQ(testing_support::WaitForExit(host, 30.0), 130) << folder.Read("logs/host.log");
    // shown is asserted only after the host is stopped and reaped, so a failure does not leave it
    // running.
    ASSERT_TRUE(shown) << folder.Read("logs/host.log");

    apps::RgbaImage last;
    std::string error;
    ASSERT_TRUE(apps::ReadPng((folder.Path() / "out" / "last.png").string(), last, error)) << error;
    ASSERT_EQ(last.width, frame.width);
    ASSERT_EQ(last.height, frame.height);
    // The buffer still holds the last frame copied, which must match last.png byte for byte.
    EXPECT_TRUE(std::equal(last.pixels.begin(), last.pixels.end(), buffer.begin()))
        << "the published canvas is not the host's last.png";
    const std::string log = folder.Read("logs/host.log");
    EXPECT_NE(log.find("publishing the canvas to channel " + channel), std::string::npos) << log;
    // The published block must be gone once the host has exited.
    EXPECT_FALSE(testing_support::SharedMemoryExists("/PCQuillet" + channel)) << "the published block outlived the host";
    testing_support::ExpectNothingLeftBehind(key);
}

struct RefusalCase : testing_support::LabelledCase {
    const char* canvas;             // the scene file's "canvas", JSON
    // The arguments are appended after --frames 5, with "KEY" replaced by the scene's key.
    std::vector<std::string> arguments;  // after --frames 5; "KEY" stands for the scene's key
    std::vector<const char*> said;  // in the host's output
};

class HostPublishRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(HostPublishRefusalTest, IsRefusedAtTheStartWithStatus2AndTheSceneFileUntouched) {
    // No companion is needed, since the host is refused before it would start one.
    RunFolder folder(std::string("publish-") + GetParam().label, false);
    const std::string key = SceneKey(2);
    const std::string scenes = std::string(R"({"canvas": )") + GetParam().canvas + R"(, "scenes": {"Scene 1": {"sceneGuid": ")" +
                               key + R"(", "Quillet": {"class": "Vantor直播Quillet"}}}})";
    folder.Write("scenes.json", scenes);
    std::vector<std::string> arguments{"--frames", "5"};
    for (const std::string& argument : GetParam().arguments) arguments.push_back(argument == "KEY" ? key : argument);
    // No extra environment variables are passed.
    const auto run = folder.RunHostCaptured(arguments, {});
    EXPECT_EQ(run.status, 2) << run.output;
    for (const char* part : GetParam().said) EXPECT_NE(run.output.find(part), std::string::npos) << run.output;
    // The scene file must be byte for byte as written, and no block may exist under the refused
    // channel or the scene's key.
    EXPECT_EQ(folder.Read("scenes.json"), scenes);
    EXPECT_FALSE(testing_support::SharedMemoryExists("/PCQuillet" + Channel("refused")));
    EXPECT_FALSE(testing_support::SharedMemoryExists("/PCQuillet" + key));
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, HostPublishRefusalTest,
    ::testing::Values(
        RefusalCase{{"CanvasTooLarge"},
                    R"({"width": 2048, "height": 1024})",
                    {"--publish", Channel("refused")},
                    {"a canvas of 2048 x 1024", "2096896 pixels", "a height of at most 1023", "without --publish"}},
        RefusalCase{{"TheScenesOwnChannel"},
                    R"({"width": 320, "height": 180})",
                    {"--publish", "KEY"},
                    {"is the channel the scene's sources show"}},
        RefusalCase{{"EmptyChannel"}, R"({"width": 320, "height": 180})", {"--publish", ""}, {"--publish", "empty"}},
        RefusalCase{{"ChannelNotUtf8"}, R"({"width": 320, "height": 180})", {"--publish", "\xC3\x28"},
                    {"--publish", "UTF-8"}},
        RefusalCase{{"ChannelTooLong"}, R"({"width": 320, "height": 180})", {"--publish", std::string(300, 'c')},
                    {"--publish", "too long", "255 bytes"}}),
    testing_support::CaseLabel());

// Root alone can make a block that belongs to another user.
TEST(HostPublishTest, AChannelAnotherUserHoldsIsWarnedOfNamingTheOwnerAndTheRunGoesOn) {
    RunFolder folder("publish-taken", false);
    const std::string channel = Channel("taken");
    const std::string object_name = "/PCQuillet" + channel;
    // O_EXCL makes the test fail if the object already exists instead of taking one over.
    const int fd = ::shm_open(object_name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    // The block is sized as a real block, then handed to another uid; fchown fails unless the test
    // runs as root.
    const bool given = ::ftruncate(fd, static_cast<off_t>(contract::kBlockSize)) == 0 && ::fchown(fd, 65534, 65534) == 0;
    ::close(fd);
    if (!given) {
        ::shm_unlink(object_name.c_str());
        GTEST_SKIP() << "only root can give a block to another user";
    }
    folder.Write("scenes.json", R"({"scenes": {"Scene 1": {}}})");
    const auto run = folder.RunHostCaptured({"--frames", "45", "--publish", channel}, {});
    ::shm_unlink(object_name.c_str());
    EXPECT_EQ(run.status, 1) << run.output;
    // Over 45 frames the host warns about the channel exactly once.
    EXPECT_EQ(Occurrences(run.output, "cannot publish the canvas to channel " + channel), 1u) << run.output;
    EXPECT_NE(run.output.find("the channel is taken: shared memory " + object_name +
                              " belongs to another user, "),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("(uid 65534)"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("rendered 45 frames"), std::string::npos) << run.output;
}

}  // namespace
