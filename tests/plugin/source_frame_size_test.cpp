// A source's item follows the size of the frames it reads.
#include <gtest/gtest.h>

#include "plugin/quillet_image_source.h"
#include "plugin/source_callbacks.h"
#include "tests/support/capturing_log.h"
#include "tests/support/fake_clock.h"
#include "tests/support/recording_host.h"
#include "tests/support/scene_tree.h"
#include "tests/support/writer_kind_line.h"
#include "writer/frame_writer.h"

namespace {

using testing_support::CapturingLog;
using testing_support::SceneTree;

// A source created by the recording host, its frames written through a real block.
class AdvanceFrameTest : public ::testing::Test {
protected:
    // Sets a current scene holding an item named Quillet 1, which the scene steps look up. It then
    // opens the writer on the channel named by the scene key that construction wrote, and clears
    // the log so each test sees only what frames produce.
    void SetUp() override {
        host.api.current_scene = &host.scene;
        host.scene.AddItem(L"Quillet 1");
        source = CreateBitmapSource(tree.data);
        ASSERT_NE(source, nullptr);
        std::string error;
        ASSERT_TRUE(writer.Open(String(tree.scene->GetString(L"sceneGuid", L"")).CreateUTF8String(), error)) << error;
        log.lines.clear();
    }
    void TearDown() override { delete source; }

    // Writes one solid frame and advances the clock 1001 ms, one more than the default refresh
    // interval of 1000, so the following AdvanceFrame reads it.
    void Frame(std::uint32_t width, std::uint32_t height) {
        std::string error;
        // std::size_t{width} widens before multiplying, so the product is not computed in 32 bits.
        const std::vector<std::uint8_t> pixels(std::size_t{width} * height * 4, 0x40);
        ASSERT_TRUE(writer.WriteFrame(width, height, pixels.data(), error)) << error;
        clock.Advance(1001);
        source->AdvanceFrame(0.016f);
    }

    testing_support::RecordingHost host;
    CapturingLog log;
    testing_support::FakeClock clock{10000};
    SceneTree tree;
    writer::FrameWriter writer;
    ImageSource* source = nullptr;
};

// The first frame sets the reported size, cx and cy, and orix and oriy to 1280 x 720. The log
// shows the writer-kind line followed by the sizes. The scene is notified, then the item is looked
// up and updated.
TEST_F(AdvanceFrameTest, FirstFrameSetsTheItemAndUpdatesIt) {
    Frame(1280, 720);
    EXPECT_EQ(source->QuerySize().x, 1280.0f);
    EXPECT_EQ(source->QuerySize().y, 720.0f);
    EXPECT_EQ(tree.source->GetInt(L"cx"), 1280);
    EXPECT_EQ(tree.source->GetInt(L"cy"), 720);
    EXPECT_EQ(tree.source->GetInt(L"orix"), 1280);
    EXPECT_EQ(tree.source->GetInt(L"oriy"), 720);
    const String channel(tree.scene->GetString(L"sceneGuid", L""));
    EXPECT_EQ(log.Texts(), (std::vector<std::wstring>{
                               testing_support::WriterKindLine(channel, testing_support::kFrameWriterKind),
                               L"Width: 1280", L"Height: 720", L"cx: 1280", L"cy: 720"}));
    EXPECT_EQ(host.scene_calls, (std::vector<std::string>{"CurrentScene", "SceneNotify", "CurrentScene",
                                                          "GetSceneItem(Quillet 1)", "SceneItem::Update"}));
}

// Three more frames of the same size, and a poll with no new frame, log nothing, touch the scene
// not at all and allocate nothing.
TEST_F(AdvanceFrameTest, SameSizeOnTheNextFrameDoesNothingMore) {
    Frame(1280, 720);
    log.lines.clear();
    host.scene_calls.clear();
    const int allocations = host.allocator.allocations;
    for (int i = 0; i < 3; ++i) Frame(1280, 720);
    source->AdvanceFrame(0.016f);  // and a poll without a refresh
    EXPECT_TRUE(log.lines.empty());
    EXPECT_TRUE(host.scene_calls.empty());
    EXPECT_EQ(host.allocator.allocations, allocations);
}

// The user's scale carries over to the new size. An item of 640 x 360 over a 1280-wide frame is
// half scale, so a 1920 x 1080 frame gives 960 x 540, while orix takes the new width.
TEST_F(AdvanceFrameTest, SizeChangeKeepsTheUsersScale) {
    Frame(1280, 720);
    tree.source->SetInt(L"cx", 640);  // the user halves the item
    tree.source->SetInt(L"cy", 360);
    Frame(1920, 1080);
    EXPECT_EQ(tree.source->GetInt(L"cx"), 960);
    EXPECT_EQ(tree.source->GetInt(L"cy"), 540);
    EXPECT_EQ(tree.source->GetInt(L"orix"), 1920);
}

// Without a current scene, only the two CurrentScene calls are made, yet cx is still written. With
// a scene but no item, the lookup is made and no SceneItem::Update follows.
TEST_F(AdvanceFrameTest, SceneStepsAreSkippedWithoutASceneOrAnItem) {
    host.api.current_scene = nullptr;
    Frame(1280, 720);
    EXPECT_EQ(host.scene_calls, (std::vector<std::string>{"CurrentScene", "CurrentScene"}));
    EXPECT_EQ(tree.source->GetInt(L"cx"), 1280) << "the keys are written all the same";
    host.scene_calls.clear();
    host.api.current_scene = &host.scene;
    host.scene.ClearItems();
    Frame(640, 360);
    EXPECT_EQ(host.scene_calls, (std::vector<std::string>{"CurrentScene", "SceneNotify", "CurrentScene",
                                                          "GetSceneItem(Quillet 1)"}));
}

}  // namespace
