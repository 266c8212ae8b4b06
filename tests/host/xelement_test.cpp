/*
 * Exercises XElement as a tree of named elements holding typed keys. Children keep creation order
 * and point back to their parent. A key set again keeps its place while taking the new type. Any
 * stored kind reads as an int, a float or text, and the caller's default is used when a key is
 * missing or its text holds no number.
 */
#include "host/xelement.h"

#include <gtest/gtest.h>

#include "tests/support/case_label.h"

#include <cmath>

namespace {

TEST(XElementTest, TreeKeepsParentsAndChildOrder) {
    XElement root(L"scenes");
    XElement* scene = root.CreateElement(L"Scene 1");
    XElement* first = scene->CreateElement(L"camera");
    XElement* second = scene->CreateElement(L"camera");
    EXPECT_EQ(scene->GetParent(), &root);
    EXPECT_EQ(first->GetParent(), scene);
    // Lookup by name returns the first child with that name, even when two share it.
    EXPECT_EQ(scene->GetElement(L"camera"), first);
    EXPECT_EQ(scene->GetElementByIndex(1), second);
    EXPECT_EQ(scene->GetElement(L"missing"), nullptr);
    EXPECT_STREQ(second->GetName(), L"camera");
}

TEST(XElementTest, KeysKeepTheirPositionWhenReplaced) {
    XElement element(L"source");
    element.SetInt(L"cx", 1);
    element.SetString(L"name", L"x");
    // Setting cx again as a float replaces the int in place instead of adding a key.
    element.SetFloat(L"cx", 2.5f);
    ASSERT_EQ(element.Keys().size(), 2u);
    EXPECT_EQ(element.Keys()[0].name, L"cx");
    EXPECT_EQ(element.GetFloat(L"cx"), 2.5f);
}

struct ConversionCase : testing_support::LabelledCase {
    XElement::Value stored;
    std::int32_t as_int;
    float as_float;
    std::wstring as_text;
};

class XElementConversionTest : public ::testing::TestWithParam<ConversionCase> {};

// The -7 defaults are markers that appear only where the stored value cannot be read as a number.
TEST_P(XElementConversionTest, ReadsEveryKindAsEveryOther) {
    const ConversionCase& c = GetParam();
    XElement element(L"data");
    if (auto* text = std::get_if<std::wstring>(&c.stored)) element.SetString(L"k", text->c_str());
    if (auto* number = std::get_if<std::int32_t>(&c.stored)) element.SetInt(L"k", *number);
    if (auto* real = std::get_if<float>(&c.stored)) element.SetFloat(L"k", *real);
    EXPECT_EQ(element.GetInt(L"k", -7), c.as_int);
    EXPECT_EQ(element.GetFloat(L"k", -7.0f), c.as_float);
    EXPECT_EQ(std::wstring(element.GetString(L"k", L"default")), c.as_text);
}

// Floats become ints by truncating toward zero and clamping at the int32 limit. Text is read from
// its leading number, so " 42px" gives 42, and a word falls back to the default.
INSTANTIATE_TEST_SUITE_P(
    Kinds, XElementConversionTest,
    ::testing::Values(
        ConversionCase{"IntKey", XElement::Value(std::int32_t{-5}), -5, -5.0f, L"-5"},
        ConversionCase{"FloatTruncatesTowardZero", XElement::Value(-2.75f), -2, -2.75f, L"-2.75"},
        ConversionCase{"HugeFloatSaturates", XElement::Value(1e20f), 2147483647, 1e20f, L"1e+20"},
        ConversionCase{"NumericText", XElement::Value(std::wstring(L" 42px")), 42, 42.0f, L" 42px"},
        ConversionCase{"WordGivesDefault", XElement::Value(std::wstring(L"wide")), -7, -7.0f, L"wide"}),
    testing_support::CaseLabel());

TEST(XElementTest, MissingKeysGiveDefaults) {
    const XElement element(L"data");
    EXPECT_EQ(element.GetInt(L"opacity", 100), 100);
    EXPECT_EQ(element.GetFloat(L"cx", 32.0f), 32.0f);
    EXPECT_EQ(element.GetString(L"guid", nullptr), nullptr);
    EXPECT_TRUE(std::isnan(XElement(L"e").GetFloat(L"k", NAN)));
}

}  // namespace
