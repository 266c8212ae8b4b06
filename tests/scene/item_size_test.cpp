#include "scene/item_size.h"

#include <gtest/gtest.h>

#include "tests/support/case_label.h"

#include <cmath>
#include <map>
#include <optional>

#include "frames/frame_writer.h"
#include "plugin/quillet_image_source.h"
#include "plugin/source_callbacks.h"
#include "tests/support/capturing_log.h"
#include "tests/support/fake_clock.h"
#include "tests/support/recording_host.h"
#include "tests/support/scene_tree.h"

namespace {

using testing_support::CapturingLog;
using testing_support::SceneTree;

struct KeyValues {
    std::optional<float> cx, cy, orix, oriy;
};

struct RescaleCase : testing_support::LabelledCase {
    KeyValues before;
    std::int32_t width, height;
    KeyValues after;  // what "cx", "cy", "orix", "oriy" read as integers afterwards
};

void Store(XElement& element, const wchar_t* key, std::optional<float> value) {
    if (value) element.SetFloat(key, *value);
}

std::optional<float> Read(const XElement& element, const wchar_t* key) {
    if (!element.HasKey(key)) return std::nullopt;
    return static_cast<float>(element.GetInt(key, 0));
}

class RescaleTest : public ::testing::TestWithParam<RescaleCase> {
protected:
    testing_support::RecordingHost host;
    CapturingLog log;
    SceneTree tree;
};

TEST_P(RescaleTest, KeepsTheItemsScaleRelativeToTheFrame) {
    const RescaleCase& c = GetParam();
    Store(*tree.source, L"cx", c.before.cx);
    Store(*tree.source, L"cy", c.before.cy);
    Store(*tree.source, L"orix", c.before.orix);
    Store(*tree.source, L"oriy", c.before.oriy);
    UpdateItemSize(tree.source, c.width, c.height);
    EXPECT_EQ(Read(*tree.source, L"cx"), c.after.cx);
    EXPECT_EQ(Read(*tree.source, L"cy"), c.after.cy);
    EXPECT_EQ(Read(*tree.source, L"orix"), c.after.orix);
    EXPECT_EQ(Read(*tree.source, L"oriy"), c.after.oriy);
    const auto as_int = [](std::optional<float> value) {
        return std::to_wstring(value ? static_cast<std::int32_t>(*value) : 0);
    };
    EXPECT_EQ(log.Texts(), (std::vector<std::wstring>{
                               L"Width: " + std::to_wstring(c.width), L"Height: " + std::to_wstring(c.height),
                               L"cx: " + as_int(c.after.cx), L"cy: " + as_int(c.after.cy)}));
}

constexpr float kNoValue = NAN;

INSTANTIATE_TEST_SUITE_P(
    Cases, RescaleTest,
    ::testing::Values(
        RescaleCase{"FirstFrameOnEmptyElement", {}, 1280, 720, {1280, 720, 1280, 720}},
        RescaleCase{"ItemSizeWithoutRecordedFrame", {640, 360, {}, {}}, 1280, 720, {1280, 720, 1280, 720}},
        RescaleCase{"HalfScaleKept", {320, 180, 640, 360}, 960, 540, {480, 270, 960, 540}},
        RescaleCase{"ProductTruncated", {1, 1, 3, 3}, 1000, 1000, {333, 333, 1000, 1000}},
        RescaleCase{"ZeroWidthWritesNothing", {320, 180, 640, 360}, 0, 540, {320, 180, 640, 360}},
        RescaleCase{"NegativeHeightWritesNothing", {}, 640, -1, {}},
        RescaleCase{"RecordedFrameZeroTakesFrameSize", {320, 180, 0, 0}, 960, 540, {960, 540, 960, 540}},
        RescaleCase{"ZeroOverZeroTakesFrameSize", {0, 0, {}, {}}, 960, 540, {960, 540, 960, 540}},
        RescaleCase{"ProductBeyond32BitsTakesFrameSize", {3e9f, 1e30f, 1, 1}, 1000, 2, {1000, 2, 1000, 2}},
        RescaleCase{"NotANumberTakesFrameSize", {kNoValue, 180, kNoValue, 360}, 960, 540, {960, 270, 960, 540}}),
    testing_support::CaseLabel());

TEST(FrameSizeChangedTest, AnyDifferenceAndNotANumberCount) {
    EXPECT_FALSE(FrameSizeChanged(Vect2(1280, 720), Vect2(1280, 720)));
    EXPECT_TRUE(FrameSizeChanged(Vect2(1280, 720), Vect2(1280, 721)));
    EXPECT_TRUE(FrameSizeChanged(Vect2(0, 0), Vect2(1280, 720)));
    EXPECT_TRUE(FrameSizeChanged(Vect2(NAN, 720), Vect2(NAN, 720)));
}

TEST(TruncateToInt32Test, TruncatesTowardZeroAndMarksWhatHasNoValue) {
    EXPECT_EQ(TruncateToInt32(333.33334f), 333);
    EXPECT_EQ(TruncateToInt32(-2.9f), -2);
    EXPECT_EQ(TruncateToInt32(NAN), INT32_MIN);
    EXPECT_EQ(TruncateToInt32(3e9f), INT32_MIN);
    EXPECT_EQ(TruncateToInt32(-3e9f), INT32_MIN);
}

// A source created by the recording host, its frames written through a real block.
class AdvanceFrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        host.api.current_scene = &host.scene;
        host.scene.AddItem(L"Quillet 1");
        source = CreateBitmapSource(tree.data);
        ASSERT_NE(source, nullptr);
        std::string error;
        ASSERT_TRUE(writer.Open(String(tree.scene->GetString(L"sceneGuid", L"")), error)) << error;
        log.lines.clear();
    }
    void TearDown() override { delete source; }

    void Frame(std::uint32_t width, std::uint32_t height) {
        std::string error;
        const std::vector<std::uint8_t> pixels(std::size_t{width} * height * 4, 0x40);
        ASSERT_TRUE(writer.WriteFrame(width, height, pixels.data(), error)) << error;
        clock.Advance(1001);
        source->AdvanceFrame(0.016f);
    }

    testing_support::RecordingHost host;
    CapturingLog log;
    testing_support::FakeClock clock{10000};
    SceneTree tree;
    frames::FrameWriter writer;
    ImageSource* source = nullptr;
};

TEST_F(AdvanceFrameTest, FirstFrameSetsTheItemAndUpdatesIt) {
    Frame(1280, 720);
    EXPECT_EQ(source->QuerySize().x, 1280.0f);
    EXPECT_EQ(source->QuerySize().y, 720.0f);
    EXPECT_EQ(tree.source->GetInt(L"cx"), 1280);
    EXPECT_EQ(tree.source->GetInt(L"cy"), 720);
    EXPECT_EQ(tree.source->GetInt(L"orix"), 1280);
    EXPECT_EQ(tree.source->GetInt(L"oriy"), 720);
    EXPECT_EQ(log.Texts(), (std::vector<std::wstring>{L"Width: 1280", L"Height: 720", L"cx: 1280", L"cy: 720"}));
    EXPECT_EQ(host.scene_calls, (std::vector<std::string>{"CurrentScene", "SceneNotify", "CurrentScene",
                                                          "GetSceneItem(Quillet 1)", "SceneItem::Update"}));
}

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

TEST_F(AdvanceFrameTest, SizeChangeKeepsTheUsersScale) {
    Frame(1280, 720);
    tree.source->SetInt(L"cx", 640);  // the user halves the item
    tree.source->SetInt(L"cy", 360);
    Frame(1920, 1080);
    EXPECT_EQ(tree.source->GetInt(L"cx"), 960);
    EXPECT_EQ(tree.source->GetInt(L"cy"), 540);
    EXPECT_EQ(tree.source->GetInt(L"orix"), 1920);
}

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
