#include "apps/host/scene_file.h"

#include <gtest/gtest.h>

#include <ostream>

#include "tests/support/case_label.h"

#include <filesystem>
#include <fstream>

namespace {

TEST(SceneFileTest, RoundTripKeepsKindsOrderAndTree) {
    const std::string text = R"({
  "currentScene": "Main",
  "canvas": {"width": 1920, "height": 1080},
  "scenes": {"Main": {"sceneGuid": "{X}", "Cam": {"class": "Vantor直播Quillet", "x": 10, "cx": 2.5,
                                                  "keyColor": 4278255360, "on": true, "data": {}}}}
})";
    std::string error;
    const auto root = apps::ParseSceneConfiguration(text, error);
    ASSERT_NE(root, nullptr) << error;
    const XElement* source = root->GetElement(L"scenes")->GetElement(L"Main")->GetElement(L"Cam");
    ASSERT_NE(source, nullptr);
    EXPECT_STREQ(source->GetString(L"class"), L"Vantor直播Quillet");
    EXPECT_EQ(source->GetInt(L"x"), 10);
    EXPECT_EQ(source->GetFloat(L"cx"), 2.5f);
    EXPECT_EQ(static_cast<std::uint32_t>(source->GetInt(L"keyColor")), 0xFF00FF00u);
    EXPECT_EQ(source->GetInt(L"on"), 1);
    EXPECT_NE(source->GetElement(L"data"), nullptr);

    const auto again = apps::ParseSceneConfiguration(apps::SerializeSceneConfiguration(*root), error);
    ASSERT_NE(again, nullptr) << error;
    EXPECT_EQ(apps::SerializeSceneConfiguration(*again), apps::SerializeSceneConfiguration(*root));
    const XElement* scenes = again->GetElement(L"scenes");
    EXPECT_STREQ(scenes->GetElementByIndex(0)->GetName(), L"Main");
    EXPECT_EQ(again->Keys().at(0).name, L"currentScene");
}

TEST(SceneFileTest, FloatsAreWrittenAsTheirShortestText) {
    XElement root(L"");
    root.SetFloat(L"scale", 0.1f);
    EXPECT_NE(apps::SerializeSceneConfiguration(root).find("\"scale\": 0.1\n"), std::string::npos)
        << apps::SerializeSceneConfiguration(root);
}

struct MalformedCase {
    const char* label;
    const char* text;
    const char* expected;
};

// Test listings show the case by its label.
void PrintTo(const MalformedCase& value, std::ostream* os) { *os << value.label; }

class MalformedSceneFileTest : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedSceneFileTest, IsRefusedWithWhereAndWhy) {
    std::string error;
    EXPECT_EQ(apps::ParseSceneConfiguration(GetParam().text, error), nullptr);
    EXPECT_NE(error.find(GetParam().expected), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, MalformedSceneFileTest,
    ::testing::Values(MalformedCase{"MissingComma", "{\n  \"a\": 1\n  \"b\": 2\n}", "line 3, column 5"},
                      MalformedCase{"Truncated", "{\"scenes\": {", "line 1"},
                      MalformedCase{"Array", "{\"scenes\": {\"S\": {\"list\": [1]}}}", "/scenes/S/list"},
                      MalformedCase{"NotAnObject", "[]", "top level"}),
    testing_support::CaseLabel());

TEST(SceneFileTest, SaveReplacesTheFileWholeAndLoadTellsAMissingFile) {
    const auto folder = std::filesystem::temp_directory_path() / "quillet-scene-file";
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "scenes.json").string();
    std::filesystem::remove(path);
    bool missing = false;
    std::string error;
    EXPECT_EQ(apps::LoadSceneFile(path, missing, error), nullptr);
    EXPECT_TRUE(missing);
    const auto root = apps::DefaultSceneConfiguration();
    ASSERT_NE(root, nullptr);
    ASSERT_TRUE(apps::SaveSceneFile(path, *root, error)) << error;
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
    const auto loaded = apps::LoadSceneFile(path, missing, error);
    ASSERT_NE(loaded, nullptr) << error;
    EXPECT_FALSE(missing);
    EXPECT_STREQ(loaded->GetElement(L"scenes")->GetElement(L"Scene 1")->GetElement(L"Quillet")->GetString(L"class"),
                 L"Vantor直播Quillet");
    std::filesystem::remove_all(folder);
}

}  // namespace
