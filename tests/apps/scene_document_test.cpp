/*
 * Checks the scene configuration reader and writer together. ParseSceneConfiguration turns JSON
 * text into a SceneDocument whose Root is a tree of XElement children and named keys, or returns
 * null and fills the error, and SerializeSceneConfiguration writes a document or a bare element
 * back as text. The tests cover reading each kind of value in its order, the texts that must be
 * refused with where and why, and a round trip that must give back the writer's own layout byte
 * for byte. They also cover where edits made after loading land on save. NameHeldTwice and
 * DefaultSceneConfiguration are checked on trees built in code.
 */
#include "apps/host/scene_document.h"

#include <gtest/gtest.h>

#include "apps/host/scene_shape.h"

#include <limits>
#include "tests/support/case_label.h"

namespace {

// Builds depth objects, each in the key "a" of the one above, so Nested(2) is {"a":{"a":1}} and
// depth counts objects.
std::string Nested(int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += "{\"a\":";
    text += "1";
    for (int i = 0; i < depth; ++i) text += "}";
    return text;
}

TEST(SceneDocumentTest, ReadsKindsOrderAndTree) {
    const std::string text = R"({
  "currentScene": "Main",
  "canvas": {"width": 1920, "height": 1080},
  "scenes": {"Main": {"sceneGuid": "{X}", "Cam": {"class": "Vantor直播Quillet", "x": 10, "cx": 2.5,
                                                  "keyColor": 4278255360, "on": true, "data": {}}}}
})";
    std::string error;
    const auto document = apps::ParseSceneConfiguration(text, error);
    ASSERT_NE(document, nullptr) << error;
    // Each step follows a nested object by name; the source sits under scenes and then its scene.
    const XElement* source = document->Root().GetElement(L"scenes")->GetElement(L"Main")->GetElement(L"Cam");
    ASSERT_NE(source, nullptr);
    // Text comes back wide with the non-ASCII characters of the UTF-8 input kept.
    EXPECT_STREQ(source->GetString(L"class"), L"Vantor直播Quillet");
    EXPECT_EQ(source->GetInt(L"x"), 10);
    // 2.5 is exact in a float, so equality needs no tolerance.
    EXPECT_EQ(source->GetFloat(L"cx"), 2.5f);
    // 4278255360 is above the int32 range, yet GetInt gives its bits back, so the cast to unsigned
    // recovers 0xFF00FF00.
    EXPECT_EQ(static_cast<std::uint32_t>(source->GetInt(L"keyColor")), 0xFF00FF00u);
    // A JSON true reads as the whole number 1.
    EXPECT_EQ(source->GetInt(L"on"), 1);
    // An empty object is still a child element, not a key.
    EXPECT_NE(source->GetElement(L"data"), nullptr);
    EXPECT_STREQ(document->Root().GetElement(L"scenes")->GetElementByIndex(0)->GetName(), L"Main");
    // Children and keys both keep the text's order: Main is child 0 of scenes, and currentScene,
    // the first key in the text, is the root's first key.
    EXPECT_EQ(document->Root().Keys().at(0).name, L"currentScene");
}

// expected is a part the error must hold, not the whole message.
struct RefusedCase : testing_support::LabelledCase {
    std::string text;
    const char* expected;
};

class RefusedConfigurationTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedConfigurationTest, IsRefusedWithWhereAndWhy) {
    std::string error;
    EXPECT_EQ(apps::ParseSceneConfiguration(GetParam().text, error), nullptr);
    EXPECT_NE(error.find(GetParam().expected), std::string::npos) << error;
}

// Syntax errors give line and column, value errors the slash path of the member, such as
// /scenes/S/list. Numbers must fit a float, so 1e39 is refused though a double holds it, and 1e-50
// is too small. Whole numbers must fit 32 bits, signed or unsigned, so 9999999999 and the largest
// unsigned 64-bit value are refused. A name may not hold NUL or appear twice in one object, as key
// or child, and nesting past kMaxSceneDepth is refused however deep.
INSTANTIATE_TEST_SUITE_P(
    Texts, RefusedConfigurationTest,
    ::testing::Values(
        RefusedCase{"MissingComma", "{\n  \"a\": 1\n  \"b\": 2\n}", "line 3, column 5"},
        RefusedCase{"Truncated", "{\"scenes\": {", "line 1"},
        RefusedCase{"Array", "{\"scenes\": {\"S\": {\"list\": [1]}}}", "/scenes/S/list: arrays"},
        RefusedCase{"Null", "{\"s\": {\"x\": null}}", "/s/x: null"},
        RefusedCase{"NotAnObject", "[]", "top level"},
        RefusedCase{"TopLevelNumber", "7", "top level"},
        RefusedCase{"OverflowsADouble", "{\"s\": {\"x\": 1e400}}", "line 1, column 13: /s/x: the number is beyond"},
        RefusedCase{"OverflowsAFloat", "{\"x\": 1e39}", "/x: the number 1e39 is beyond the range of a float"},
        RefusedCase{"UnderflowsAFloat", "{\"x\": 1e-50}", "/x: the number 1e-50 is too small"},
        RefusedCase{"UnderflowsADouble", "{\"x\": 1e-400}", "/x: the number 1e-400 is too small"},
        RefusedCase{"UnderflowsADoubleNegative", "{\"x\": -0.5e-400}", "/x: the number -0.5e-400 is too small"},
        RefusedCase{"ScenesAsAValue", "{\"scenes\": \"x\"}", "/scenes: must be an object holding the scenes"},
        RefusedCase{"DataAsAValue", "{\"scenes\": {\"S\": {\"Q\": {\"data\": 5}}}}",
                    "/scenes/S/Q/data: must be an object holding the source's settings, not a single value"},
        RefusedCase{"SceneGuidAsAnObject", "{\"scenes\": {\"S\": {\"sceneGuid\": {}}}}",
                    "/scenes/S/sceneGuid: must be a text naming the scene's frame channel, not an object"},
        RefusedCase{"ItemWidthAsAnObject", "{\"scenes\": {\"S\": {\"Q\": {\"cx\": {\"a\": 1}}}}}", "/scenes/S/Q/cx: must be a number"},
        RefusedCase{"FrameHeightAsAnObject", "{\"scenes\": {\"S\": {\"Q\": {\"oriy\": {}}}}}", "/scenes/S/Q/oriy: must be a number"},
        RefusedCase{"SourceGuidAsAnObject", "{\"scenes\": {\"S\": {\"Q\": {\"data\": {\"guid\": {}}}}}}",
                    "/scenes/S/Q/data/guid: must be a text naming the source"},
        RefusedCase{"WholeBeyond32Bits", "{\"x\": 9999999999}", "/x: the whole number 9999999999 is outside"},
        RefusedCase{"LargestUnsigned64", "{\"x\": 18446744073709551615}", "/x: the whole number 18446744073709551615"},
        RefusedCase{"BeyondUnsigned64", "{\"x\": 18446744073709551616}", "/x: the whole number 18446744073709551616"},
        RefusedCase{"BelowInt32", "{\"x\": -2147483649}", "/x: the whole number -2147483649 is outside"},
        RefusedCase{"NulInText", "{\"s\": {\"a\": \"ab\\u0000cd\"}}", "/s/a: the text holds a NUL"},
        RefusedCase{"NulInName", "{\"ab\\u0000cd\": 1}", "the name holds a NUL"},
        RefusedCase{"KeyAndChildOfOneName", "{\"s\": {\"x\": 1, \"x\": {}}}", "/s/x: the name is used twice"},
        RefusedCase{"ChildAndKeyOfOneName", "{\"s\": {\"x\": {}, \"x\": 1}}", "/s/x: the name is used twice"},
        RefusedCase{"TwoKeysOfOneName", "{\"x\": 1, \"x\": 2}", "/x: the name is used twice"},
        RefusedCase{"OneLevelTooDeep", Nested(apps::kMaxSceneDepth + 1), "nest more than 64 deep"},
        RefusedCase{"TwentyThousandDeep", Nested(20000), "nest more than 64 deep"},
        RefusedCase{"InvalidUtf8", "{\"x\": \"\xff\"}", "line 1"}),
    testing_support::CaseLabel());

struct FixedPointCase : testing_support::LabelledCase {
    const char* text;  // as the writer lays it out, so saving it must give it back unchanged
};

class ConfigurationFixedPointTest : public ::testing::TestWithParam<FixedPointCase> {};

// Three checks: the first save gives back the text byte for byte, the saved text loads again, and
// the two trees serialize alike when written from their roots.
TEST_P(ConfigurationFixedPointTest, SavesAsWrittenAndLoadsTheSameTree) {
    std::string error;
    const auto first = apps::ParseSceneConfiguration(GetParam().text, error);
    ASSERT_NE(first, nullptr) << error;
    const std::string saved = apps::SerializeSceneConfiguration(*first);
    EXPECT_EQ(saved, GetParam().text);
    const auto second = apps::ParseSceneConfiguration(saved, error);
    ASSERT_NE(second, nullptr) << error;
    EXPECT_EQ(apps::SerializeSceneConfiguration(second->Root()), apps::SerializeSceneConfiguration(first->Root()))
        << "the reloaded tree differs";
}

// Each row holds something the writer must carry through: a number's own text (1.50 stays 1.50,
// 2.0E+3 keeps its exponent), unsigned 32-bit values, the int32 limits, and the smallest float
// 1.4e-45. Others are minus zero in whole and real form, a zero written 0e-400 that is not refused
// as too small, keys after children, CRLF line ends, and a UTF-8 byte order mark.
INSTANTIATE_TEST_SUITE_P(
    Texts, ConfigurationFixedPointTest,
    ::testing::Values(
        FixedPointCase{"NumbersKeepTheirText", "{\n  \"a\": 1e-5,\n  \"b\": 0.1,\n  \"c\": 1.50,\n  \"d\": 2.0E+3\n}\n"},
        FixedPointCase{"UnsignedColours", "{\n  \"keyColor\": 4278255360,\n  \"white\": 4294967295\n}\n"},
        FixedPointCase{"Int32Limits", "{\n  \"low\": -2147483648,\n  \"high\": 2147483647\n}\n"},
        FixedPointCase{"SmallestFloat", "{\n  \"x\": 1.4e-45\n}\n"},
        FixedPointCase{"Booleans", "{\n  \"on\": true,\n  \"off\": false\n}\n"},
        FixedPointCase{"Texts", "{\n  \"class\": \"Vantor直播Quillet\",\n  \"quoted\": \"a\\\"b\\\\c\\n\"\n}\n"},
        FixedPointCase{"EmptyObjects", "{\n  \"s\": {}\n}\n"},
        FixedPointCase{"MinusZero", "{\n  \"whole\": -0,\n  \"real\": -0.0,\n  \"tiny\": 0e-400,\n  \"last\": -0\n}\n"},
        FixedPointCase{"KeysAfterChildren", "{\n  \"s\": {},\n  \"a\": 1,\n  \"t\": {\n    \"b\": 2\n  },\n  \"c\": 3\n}\n"},
        FixedPointCase{"CarriageReturnLineFeeds", "{\r\n  \"s\": {\r\n    \"a\": 1\r\n  }\r\n}\r\n"},
        FixedPointCase{"ByteOrderMark", "\xEF\xBB\xBF{\n  \"a\": \"\xC3\xA9\"\n}\n"},
        FixedPointCase{"ByteOrderMarkAndCarriageReturns", "\xEF\xBB\xBF{\r\n  \"a\": 1\r\n}\r\n"}),
    testing_support::CaseLabel());

// The deepest nesting the reader accepts must survive a save and a reload, so the writer adds no
// level of its own.
TEST(SceneDocumentTest, DeepestAllowedNestingLoadsAndSaves) {
    std::string error;
    const auto document = apps::ParseSceneConfiguration(Nested(apps::kMaxSceneDepth), error);
    ASSERT_NE(document, nullptr) << error;
    const std::string saved = apps::SerializeSceneConfiguration(*document);
    EXPECT_NE(apps::ParseSceneConfiguration(saved, error), nullptr) << error;
}

// A set key keeps the loaded key's form where that form holds the new value. keyColor stays
// unsigned, so 0xFF0000FF is written 4278190335, and on stays a boolean for 0, but level takes 5
// as a number. x set to its old value keeps its text, and the new float cx is written 2.0 with its
// point. The one-line input comes back in the writer's layout with LF ends.
TEST(SceneDocumentTest, ChangedKeysKeepTheFormOfTheOldOnes) {
    std::string error;
    const auto document = apps::ParseSceneConfiguration(
        R"({"keyColor": 4278255360, "on": true, "level": true, "scale": 1.50, "x": 3})", error);
    ASSERT_NE(document, nullptr) << error;
    XElement& root = document->Root();
    root.SetInt(L"keyColor", static_cast<std::int32_t>(0xFF0000FFu));
    root.SetInt(L"on", 0);
    root.SetInt(L"level", 5);
    root.SetFloat(L"scale", 0.1f);
    root.SetInt(L"x", 3);  // set to what it was: still as written
    root.SetFloat(L"cx", 2.0f);
    EXPECT_EQ(apps::SerializeSceneConfiguration(*document),
              "{\n  \"keyColor\": 4278190335,\n  \"on\": false,\n  \"level\": 5,\n  \"scale\": 0.1,\n  \"x\": 3,\n"
              "  \"cx\": 2.0\n}\n");
}

// The edits a run makes: the host adds "data", the plug-in its identity keys and the item's size.
TEST(SceneDocumentTest, NewMembersFollowTheLoadedKeysAndNewChildrenGoLast) {
    // The input's one line break is CRLF, and every output line uses it. A new key goes after its
    // element's loaded keys and before its children: sceneGuid leads S, cx follows y in Q and
    // leads Cam ahead of late. The new child data goes last, the child mark keeps its place among
    // Q's keys, and y changes in place.
    std::string error;
    const auto document = apps::ParseSceneConfiguration(
        "{\r\n\"scenes\": {\"S\": {\"Q\": {\"class\": \"C\", \"x\": -0, \"mark\": {}, \"y\": 0}},"
        " \"E\": {\"Cam\": {\"late\": {}}}}}",
        error);
    ASSERT_NE(document, nullptr) << error;
    XElement* scene = document->Root().GetElement(L"scenes")->GetElement(L"S");
    XElement* source = scene->GetElement(L"Q");
    source->CreateElement(L"data")->SetString(L"guid", L"{G}");
    source->SetInt(L"cx", 640);
    source->SetInt(L"y", 5);
    scene->SetString(L"sceneGuid", L"{K}");
    document->Root().GetElement(L"scenes")->GetElement(L"E")->GetElement(L"Cam")->SetInt(L"cx", 1);
    EXPECT_EQ(apps::SerializeSceneConfiguration(*document),
              "{\r\n"
              "  \"scenes\": {\r\n"
              "    \"S\": {\r\n"
              "      \"sceneGuid\": \"{K}\",\r\n"
              "      \"Q\": {\r\n"
              "        \"class\": \"C\",\r\n"
              "        \"x\": -0,\r\n"
              "        \"mark\": {},\r\n"
              "        \"y\": 5,\r\n"
              "        \"cx\": 640,\r\n"
              "        \"data\": {\r\n"
              "          \"guid\": \"{G}\"\r\n"
              "        }\r\n"
              "      }\r\n"
              "    },\r\n"
              "    \"E\": {\r\n"
              "      \"Cam\": {\r\n"
              "        \"cx\": 1,\r\n"
              "        \"late\": {}\r\n"
              "      }\r\n"
              "    }\r\n"
              "  }\r\n"
              "}\r\n");
}

TEST(SceneDocumentTest, NameHeldTwiceIsFoundWherePluginEditsLeaveIt) {
    // Built in code, since the reader refuses such trees. A key and a child of one name, or two
    // children of one name, are what plug-in edits can leave; the answer is the name's slash path,
    // or empty when none is held twice.
    XElement root(L"");
    XElement* scene = root.CreateElement(L"scenes")->CreateElement(L"S");
    EXPECT_EQ(apps::NameHeldTwice(root), "");
    scene->CreateElement(L"Q")->SetInt(L"data", 1);
    scene->GetElement(L"Q")->CreateElement(L"data");
    EXPECT_EQ(apps::NameHeldTwice(root), "/scenes/S/Q/data");
    XElement other(L"");
    other.CreateElement(L"a");
    other.CreateElement(L"a");
    EXPECT_EQ(apps::NameHeldTwice(other), "/a");
}

TEST(SceneDocumentTest, FloatsWithoutAJsonFormAreLeftOut) {
    XElement root(L"");
    // NaN has no JSON form, so that key is dropped and the rest is written.
    root.SetFloat(L"nan", std::numeric_limits<float>::quiet_NaN());
    root.SetFloat(L"kept", 0.5f);
    EXPECT_EQ(apps::SerializeSceneConfiguration(root), "{\n  \"kept\": 0.5\n}\n");
}

TEST(SceneDocumentTest, DefaultConfigurationHasOneSource) {
    // The default holds scene "Scene 1" with a source "Quillet"; only that source's class is
    // checked.
    const auto document = apps::DefaultSceneConfiguration();
    ASSERT_NE(document, nullptr);
    EXPECT_STREQ(
        document->Root().GetElement(L"scenes")->GetElement(L"Scene 1")->GetElement(L"Quillet")->GetString(L"class"),
        L"Vantor直播Quillet");
}

}  // namespace
