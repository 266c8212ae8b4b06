/*
 * Checks how keys are printed, made and kept in a settings tree. FormatGuid prints a Guid as
 * braced upper-case hexadecimal in fixed-width groups, and keys from CreateGuid keep that shape.
 * EnsureSourceGuid reads or creates "guid" on the data element it gets, and EnsureSceneGuid reads
 * or creates "sceneGuid" on that element's grandparent, so sources under one scene share one key.
 * A missing or empty value is replaced by a new key and any other text is kept as it is. A null
 * element or missing parents give an empty key and a logged warning.
 */
#include "plugin/identity_keys.h"

#include <gtest/gtest.h>

#include "tests/support/case_label.h"

#include <regex>
#include <set>

#include "host/xelement.h"
#include "tests/support/capturing_log.h"

namespace {

using testing_support::CapturingLog;

TEST(FormatGuidTest, PrintsFieldsUpperCaseAndZeroPadded) {
    const platform::Guid guid{0x0123ABCD, 0x0045, 0xBEEF, {0x01, 0x02, 0xA0, 0x0B, 0xC0, 0x0D, 0xE0, 0xFF}};
    // Short fields are zero-padded to their width, 0x45 to 0045 and 0x0B to 0B; the first two of
    // the eight bytes form the fourth group and the other six the last.
    EXPECT_STREQ(FormatGuid(guid).Array(), L"{0123ABCD-0045-BEEF-0102-A00BC00DE0FF}");
}

TEST(FormatGuidTest, EveryGeneratedKeyHasTheShapeAndNoneRepeats) {
    const std::wregex shape(L"\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}");
    std::set<std::wstring> seen;
    for (int i = 0; i < 2000; ++i) {
        const std::wstring text = FormatGuid(platform::CreateGuid()).Array();
        ASSERT_TRUE(std::regex_match(text, shape)) << testing::PrintToString(text);
        seen.insert(text);
    }
    // All 2000 keys matched the shape and the set kept all 2000, so none repeated in this run.
    EXPECT_EQ(seen.size(), 2000u);
}

struct KeyCase : testing_support::LabelledCase {
    const wchar_t* stored;  // null: the key is absent
    bool regenerated;
};

class EnsureKeyTest : public ::testing::TestWithParam<KeyCase> {
protected:
    // Declared in this order because each member's initializer uses the one before it, giving the
    // chain scenes, Scene, source, data.
    XElement root{L"scenes"};
    XElement* scene = root.CreateElement(L"Scene");
    XElement* source = scene->CreateElement(L"source");
    XElement* data = source->CreateElement(L"data");
};

TEST_P(EnsureKeyTest, SourceKeyIsKeptOrMade) {
    if (GetParam().stored) data->SetString(L"guid", GetParam().stored);
    const String first = EnsureSourceGuid(data);
    // The second call must find and return what the first stored rather than make another key.
    const String second = EnsureSourceGuid(data);
    EXPECT_TRUE(first == second);
    EXPECT_STREQ(data->GetString(L"guid"), first.Array());
    if (GetParam().regenerated) {
        // 38 is 32 hex digits, four hyphens and two braces.
        EXPECT_EQ(first.Length(), 38u);
    } else {
        EXPECT_STREQ(first.Array(), GetParam().stored);
    }
    EXPECT_FALSE(scene->HasKey(L"guid"));
}

TEST_P(EnsureKeyTest, SceneKeyIsKeptOrMadeOnTheGrandparent) {
    if (GetParam().stored) scene->SetString(L"sceneGuid", GetParam().stored);
    const String first = EnsureSceneGuid(data);
    EXPECT_TRUE(first == EnsureSceneGuid(data));
    EXPECT_STREQ(scene->GetString(L"sceneGuid"), first.Array());
    EXPECT_FALSE(data->HasKey(L"sceneGuid"));
    EXPECT_FALSE(source->HasKey(L"sceneGuid"));
    if (GetParam().regenerated) {
        EXPECT_EQ(first.Length(), 38u);
    } else {
        EXPECT_STREQ(first.Array(), GetParam().stored);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, EnsureKeyTest,
    ::testing::Values(KeyCase{"Absent", nullptr, true}, KeyCase{"EmptyText", L"", true},
                      KeyCase{"Present", L"{0123ABCD-0045-BEEF-0102-A00BC00DE0FF}", false},
                      KeyCase{"NotAGuidIsKeptAsItIs", L" my studio ", false}),
    testing_support::CaseLabel());

TEST(EnsureSceneGuidTest, SourcesShareTheirSceneKeyAndScenesDiffer) {
    XElement root(L"scenes");
    XElement* scene_a = root.CreateElement(L"A");
    XElement* scene_b = root.CreateElement(L"B");
    XElement* data_a1 = scene_a->CreateElement(L"s1")->CreateElement(L"data");
    XElement* data_a2 = scene_a->CreateElement(L"s2")->CreateElement(L"data");
    XElement* data_b = scene_b->CreateElement(L"s1")->CreateElement(L"data");
    const String key_a = EnsureSceneGuid(data_a1);
    EXPECT_TRUE(EnsureSceneGuid(data_a2) == key_a);
    EXPECT_TRUE(EnsureSceneGuid(data_b) != key_a);
}

TEST(EnsureSceneGuidTest, EmptiedKeyIsMadeAnew) {
    XElement root(L"scenes");
    XElement* scene = root.CreateElement(L"A");
    XElement* data = scene->CreateElement(L"s")->CreateElement(L"data");
    const String first = EnsureSceneGuid(data);
    // Blanking the stored key makes the next call treat it as absent rather than keep the empty
    // text.
    scene->SetString(L"sceneGuid", L"");
    const String second = EnsureSceneGuid(data);
    EXPECT_EQ(second.Length(), 38u);
    EXPECT_TRUE(second != first);
}

TEST(EnsureSceneGuidTest, MissingParentsGiveAnEmptyKeyAndAWarning) {
    CapturingLog log;
    XElement lone(L"data");
    XElement source(L"source");
    XElement* data_without_scene = source.CreateElement(L"data");
    // lone has no parent and data_without_scene no grandparent; each of the four calls logs one
    // warning.
    EXPECT_TRUE(EnsureSceneGuid(&lone) == nullptr);
    EXPECT_TRUE(EnsureSceneGuid(data_without_scene) == nullptr);
    EXPECT_TRUE(EnsureSceneGuid(nullptr) == nullptr);
    EXPECT_TRUE(EnsureSourceGuid(nullptr) == nullptr);
    EXPECT_FALSE(source.HasKey(L"sceneGuid"));
    ASSERT_EQ(log.lines.size(), 4u);
    for (const auto& line : log.lines) EXPECT_EQ(line.level, LogLevel::kWarning);
}

}  // namespace
