/*
 * Checks how a source turns the data element's integer keys into DisplaySettings, at construction
 * and on ReloadSettings. A table sets one key, or none, before creating a source and compares
 * every field, along with the capture's refresh interval. Two further tests check that the scene
 * key and the channel are fixed at construction, and that edited keys apply only after
 * ReloadSettings.
 */
#include "render/display_settings.h"

#include <gtest/gtest.h>

#include "tests/support/case_label.h"

#include <optional>

#include "plugin/quillet_image_source.h"
#include "plugin/source_callbacks.h"
#include "tests/support/capturing_log.h"
#include "tests/support/fake_clock.h"
#include "tests/support/recording_host.h"
#include "tests/support/scene_tree.h"

namespace {

using testing_support::SceneTree;

// One table row: the key to set, the 32-bit value stored under it, and the settings the source
// must end up with.
struct SettingsCase : testing_support::LabelledCase {
    const wchar_t* key;  // null: no key at all
    std::int32_t stored;
    DisplaySettings expected;
};

// The key a scene file holding this unsigned number gives: its 32 bits.
constexpr std::int32_t Written(std::uint32_t number) { return static_cast<std::int32_t>(number); }

// Starts from default settings and applies one change, so each row names only the field it differs
// in.
DisplaySettings With(void (*change)(DisplaySettings&)) {
    DisplaySettings settings;
    change(settings);
    return settings;
}

class SettingsTableTest : public ::testing::TestWithParam<SettingsCase> {
protected:
    testing_support::RecordingHost host;
    testing_support::CapturingLog log;
    SceneTree tree;
};

// The key is set before creation because the source reads its settings while being constructed.
TEST_P(SettingsTableTest, SourceReadsTheKeyAsStored) {
    if (GetParam().key) tree.data->SetInt(GetParam().key, GetParam().stored);
    auto* source = static_cast<QuilletImageSource*>(CreateBitmapSource(tree.data));
    ASSERT_NE(source, nullptr);
    const DisplaySettings& actual = source->Settings();
    const DisplaySettings& expected = GetParam().expected;
    EXPECT_EQ(actual.useColorKey, expected.useColorKey);
    EXPECT_EQ(actual.keyColor, expected.keyColor);
    EXPECT_EQ(actual.keySimilarity, expected.keySimilarity);
    EXPECT_EQ(actual.keyBlend, expected.keyBlend);
    EXPECT_EQ(actual.opacity, expected.opacity);
    EXPECT_EQ(actual.color, expected.color);
    EXPECT_EQ(actual.refreshInterval, expected.refreshInterval);
    // The capture's refresh interval must match the setting read.
    EXPECT_EQ(source->Capture().RefreshInterval(), expected.refreshInterval) << "the reader follows the setting";
    delete source;
}

// The defaults are no colour key, keyColor and color 0xFFFFFFFF, similarity 10, blend 0, opacity
// 100 and refresh 1000. Opacity outside 0..100, for example 101 or -1, reads as 100. Any nonzero
// useColorKey means true. keySimilarity, keyColor and color keep all 32 bits, so -5 becomes
// 0xFFFFFFFB. refreshInterval 0 reads as 1, and anything above 1000 reads as 1000.
INSTANTIATE_TEST_SUITE_P(
    Keys, SettingsTableTest,
    ::testing::Values(
        SettingsCase{"NonePresent", nullptr, 0, DisplaySettings{false, 0xFFFFFFFFu, 10, 0, 100, 0xFFFFFFFFu, 1000}},
        SettingsCase{"Opacity101", L"opacity", 101, DisplaySettings{}},
        SettingsCase{"OpacityMinus1", L"opacity", -1, DisplaySettings{}},
        SettingsCase{"Opacity100", L"opacity", 100, DisplaySettings{}},
        SettingsCase{"Opacity0", L"opacity", 0, With([](DisplaySettings& s) { s.opacity = 0; })},
        SettingsCase{"UseColorKey2", L"useColorKey", 2, With([](DisplaySettings& s) { s.useColorKey = true; })},
        SettingsCase{"UseColorKeyMinus1", L"useColorKey", -1, With([](DisplaySettings& s) { s.useColorKey = true; })},
        SettingsCase{"UseColorKey0", L"useColorKey", 0, DisplaySettings{}},
        SettingsCase{"KeySimilarityMinus5", L"keySimilarity", -5,
                     With([](DisplaySettings& s) { s.keySimilarity = 0xFFFFFFFBu; })},
        SettingsCase{"KeyColor", L"keyColor", 0x0000FF00, With([](DisplaySettings& s) { s.keyColor = 0x0000FF00u; })},
        SettingsCase{"KeyBlend", L"keyBlend", 25, With([](DisplaySettings& s) { s.keyBlend = 25; })},
        SettingsCase{"ColorKeptWhole", L"color", static_cast<std::int32_t>(0x80FF0000u),
                     With([](DisplaySettings& s) { s.color = 0x80FF0000u; })},
        SettingsCase{"RefreshInterval33", L"refreshInterval", 33,
                     With([](DisplaySettings& s) { s.refreshInterval = 33; })},
        SettingsCase{"RefreshInterval0ReadsAs1", L"refreshInterval", 0,
                     With([](DisplaySettings& s) { s.refreshInterval = 1; })},
        // Kept bit for bit as unsigned, so -5 is 4294967291: above the longest, like 2^31 and up.
        SettingsCase{"RefreshIntervalMinus5ReadsAs1000", L"refreshInterval", -5, DisplaySettings{}},
        SettingsCase{"RefreshInterval5000ReadsAs1000", L"refreshInterval", 5000, DisplaySettings{}},
        SettingsCase{"RefreshInterval1000", L"refreshInterval", 1000, DisplaySettings{}},
        SettingsCase{"RefreshInterval1001ReadsAs1000", L"refreshInterval", 1001, DisplaySettings{}},
        SettingsCase{"RefreshInterval2147483647ReadsAs1000", L"refreshInterval", 2147483647, DisplaySettings{}},
        SettingsCase{"RefreshInterval2147483648ReadsAs1000", L"refreshInterval", Written(2147483648u),
                     DisplaySettings{}},
        SettingsCase{"RefreshInterval3000000000ReadsAs1000", L"refreshInterval", Written(3000000000u),
                     DisplaySettings{}},
        SettingsCase{"RefreshInterval4294967295ReadsAs1000", L"refreshInterval", Written(4294967295u),
                     DisplaySettings{}}),
    testing_support::CaseLabel());

class ReloadSettingsTest : public ::testing::Test {
protected:
    testing_support::RecordingHost host;
    testing_support::CapturingLog log;
    SceneTree tree;
};

// Construction writes a 38-character scene key, which becomes the capture's channel.
// ReloadSettings leaves that key alone. After the key is overwritten, a reload keeps the channel
// from construction and still writes no guid to the data element.
TEST_F(ReloadSettingsTest, SceneKeyComesFromConstructionAndTheChannelSticks) {
    auto* source = static_cast<QuilletImageSource*>(CreateBitmapSource(tree.data));
    ASSERT_NE(source, nullptr);
    const std::wstring first_key = tree.scene->GetString(L"sceneGuid", L"");
    ASSERT_EQ(first_key.size(), 38u);
    EXPECT_EQ(std::wstring(source->Capture().Channel().Array()), first_key);
    source->ReloadSettings();
    EXPECT_EQ(std::wstring(tree.scene->GetString(L"sceneGuid", L"")), first_key);

    tree.scene->SetString(L"sceneGuid", L"{00000000-0000-0000-0000-000000000001}");
    source->ReloadSettings();
    EXPECT_EQ(std::wstring(source->Capture().Channel().Array()), first_key);
    EXPECT_FALSE(tree.data->HasKey(L"guid"));
    delete source;
}

// An edited opacity is not seen until ReloadSettings, and the reload does not log the bitmap line
// a second time.
TEST_F(ReloadSettingsTest, ChangedKeysTakeEffectOnlyOnReload) {
    auto* source = static_cast<QuilletImageSource*>(CreateBitmapSource(tree.data));
    ASSERT_NE(source, nullptr);
    tree.data->SetInt(L"opacity", 40);
    EXPECT_EQ(source->Settings().opacity, 100u);
    source->ReloadSettings();
    EXPECT_EQ(source->Settings().opacity, 40u);
    EXPECT_EQ(log.Count(L"Using bitmap image"), 1);
    delete source;
}

}  // namespace
