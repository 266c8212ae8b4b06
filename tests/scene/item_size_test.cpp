/*
 * Tests UpdateItemSize, which rescales an element's item size "cx"/"cy" when the frame becomes
 * width × height. It keeps the item's ratio to the recorded frame "orix"/"oriy", then stores the
 * new frame there. Each case plants float keys, runs the update, reads the keys back as integers
 * and checks four log lines. FrameSizeChanged and TruncateToInt32 are tested on their own.
 */
#include "scene/item_size.h"

#include <gtest/gtest.h>

#include "tests/support/case_label.h"

#include <cmath>
#include <map>
#include <optional>

#include "tests/support/capturing_log.h"
#include "tests/support/recording_host.h"
#include "tests/support/scene_tree.h"

namespace {

using testing_support::CapturingLog;
using testing_support::SceneTree;

// An empty optional means the key is absent: not stored beforehand, or expected missing
// afterwards.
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

// Reads through GetInt, so the expected values are compared as whole numbers, such as 333 for
// 333.33.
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
    // A key expected to stay absent is logged as 0.
    const auto as_int = [](std::optional<float> value) {
        return std::to_wstring(value ? static_cast<std::int32_t>(*value) : 0);
    };
    EXPECT_EQ(log.Texts(), (std::vector<std::wstring>{
                               L"Width: " + std::to_wstring(c.width), L"Height: " + std::to_wstring(c.height),
                               L"cx: " + as_int(c.after.cx), L"cy: " + as_int(c.after.cy)}));
}

// NaN is stored as a real value, unlike an empty optional, which stores nothing.
constexpr float kNoValue = NAN;

// HalfScaleKept gives 320 × 960 / 640 = 480 and 180 × 540 / 360 = 270. ProductTruncated gives 1 ×
// 1000 / 3 = 333.33, which becomes 333. A zero or negative frame side leaves every key as it was.
// A zero recorded frame, a result too large for 32 bits, or a NaN makes that side take the frame
// size.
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
    // NaN never equals itself, so two NaN sizes count as changed.
    EXPECT_TRUE(FrameSizeChanged(Vect2(NAN, 720), Vect2(NAN, 720)));
}

TEST(TruncateToInt32Test, TruncatesTowardZeroAndMarksWhatHasNoValue) {
    EXPECT_EQ(TruncateToInt32(333.33334f), 333);
    EXPECT_EQ(TruncateToInt32(-2.9f), -2);
    // NaN and values beyond the int32 range all come back as INT32_MIN.
    EXPECT_EQ(TruncateToInt32(NAN), INT32_MIN);
    EXPECT_EQ(TruncateToInt32(3e9f), INT32_MIN);
    EXPECT_EQ(TruncateToInt32(-3e9f), INT32_MIN);
}

}  // namespace
