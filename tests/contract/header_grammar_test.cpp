// Pins the block's layout and header grammar: companions in other languages depend on them.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "contract/block_layout.h"
#include "contract/block_name.h"
#include "contract/header_grammar.h"
#include "tests/support/case_label.h"

namespace {

TEST(BlockFormatCompatibilityTest, LayoutAndNames) {
    EXPECT_EQ(contract::kBlockSize, 0x800000u);
    EXPECT_EQ(contract::kHeaderSize, 1024u);
    EXPECT_EQ(contract::kPixelOffset, 1024u);
    EXPECT_EQ(contract::kMaxPixelBytes, 8387584u);
    EXPECT_EQ(contract::kMinFields, 6);
    EXPECT_EQ(contract::kMaxFields, 16);
    const std::string guid = "{0123ABCD-4567-89EF-0123-456789ABCDEF}";
    EXPECT_EQ(contract::BlockName(guid), "PCQuillet{0123ABCD-4567-89EF-0123-456789ABCDEF}");
    EXPECT_EQ(contract::BlockName(guid).size(), 47u);
#ifndef _WIN32
    EXPECT_EQ(contract::SystemBlockName(guid), "/PCQuillet{0123ABCD-4567-89EF-0123-456789ABCDEF}");
    EXPECT_EQ(contract::SystemBlockName("my scene/50%\xE7\x9B\xB4"), "/PCQuilletmy%20scene%2F50%25%E7%9B%B4");
#else
    // A section takes the block's own name, unchanged.
    EXPECT_EQ(contract::SystemBlockName("my scene/50%\xE7\x9B\xB4"), "PCQuilletmy scene/50%\xE7\x9B\xB4");
#endif
}

TEST(BlockFormatCompatibilityTest, FrameLimits) {
    EXPECT_TRUE(contract::FrameFitsBlock(1920, 1080));
    EXPECT_TRUE(contract::FrameFitsBlock(2096896, 1));
    EXPECT_FALSE(contract::FrameFitsBlock(2096897, 1));
    EXPECT_FALSE(contract::FrameFitsBlock(2048, 1024));
    EXPECT_FALSE(contract::FrameFitsBlock(2147483647, 2147483647));
    EXPECT_FALSE(contract::FrameFitsBlock(2147483648, 2147483648)) << "2^31 * 2^31 * 4 wraps to 0";
    EXPECT_FALSE(contract::FrameFitsBlock(4294967296, 4294967296));
    EXPECT_FALSE(contract::FrameFitsBlock(INT64_MAX, 1));
    EXPECT_FALSE(contract::FrameFitsBlock(0, 10));
    EXPECT_FALSE(contract::FrameFitsBlock(-10, -10));
}

struct SplitCase : testing_support::LabelledCase {
    const char* text;
    std::vector<std::string> fields;
    bool too_many;
};

class HeaderSplitTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(HeaderSplitTest, CutsAtSeparatorsWithoutEmptyFields) {
    const contract::HeaderFields parsed = contract::SplitHeaderFields(GetParam().text);
    std::vector<std::string> fields;
    for (int i = 0; i < parsed.count; ++i) fields.emplace_back(parsed.fields[static_cast<std::size_t>(i)]);
    EXPECT_EQ(fields, GetParam().fields);
    EXPECT_EQ(parsed.too_many, GetParam().too_many);
}

INSTANTIATE_TEST_SUITE_P(
    Grammar, HeaderSplitTest,
    ::testing::Values(
        SplitCase{"Six", "7|x|1280|720|a|b", {"7", "x", "1280", "720", "a", "b"}, false},
        SplitCase{"RunsAndEnds", "||7||x|||1280|", {"7", "x", "1280"}, false},
        SplitCase{"Empty", "", {}, false},
        SplitCase{"OnlySeparators", "|||", {}, false},
        SplitCase{"Sixteen", "0|1|2|3|4|5|6|7|8|9|a|b|c|d|e|f",
                  {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "a", "b", "c", "d", "e", "f"}, false},
        SplitCase{"Seventeen", "0|1|2|3|4|5|6|7|8|9|a|b|c|d|e|f|g",
                  {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "a", "b", "c", "d", "e", "f"}, true}),
    testing_support::CaseLabel());

struct NumberCase : testing_support::LabelledCase {
    const char* text;
    std::optional<std::int32_t> value;
};

class HeaderNumberTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(HeaderNumberTest, ReadsTheLeadingInteger) {
    EXPECT_EQ(contract::ReadHeaderNumber(GetParam().text), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(
    Grammar, HeaderNumberTest,
    ::testing::Values(NumberCase{"Plain", "1280", 1280}, NumberCase{"Blanks", " \t\n\v\f\r+42", 42},
                      NumberCase{"Negative", "-1", -1}, NumberCase{"TrailingLetters", "720p", 720},
                      NumberCase{"LettersFirst", "p720", 0}, NumberCase{"SignAlone", "-", 0},
                      NumberCase{"Empty", "", 0}, NumberCase{"Max", "2147483647", 2147483647},
                      NumberCase{"Min", "-2147483648", INT32_MIN},
                      NumberCase{"AboveMax", "2147483648", std::nullopt},
                      NumberCase{"BelowMin", "-2147483649", std::nullopt},
                      NumberCase{"WouldWrap", "4294967297", std::nullopt},
                      NumberCase{"VeryLong", "99999999999999999999999999", std::nullopt}),
    testing_support::CaseLabel());

// What a writer writes, every reader reads back as the same frame.
TEST(HeaderFormatTest, ReadsBackAsWritten) {
    const std::vector<std::string> fields = {"quillet", "rgba", "frame", "extra"};
    const std::string text = contract::FormatFrameHeader(-7, 1280, 720, fields);
    EXPECT_EQ(text, "-7|quillet|1280|720|rgba|frame|extra");
    char header[contract::kHeaderSize] = {};
    std::copy(text.begin(), text.end(), header);
    const contract::FrameHeader parsed = contract::ParseFrameHeader(header);
    ASSERT_EQ(parsed.status, contract::HeaderStatus::kComplete);
    EXPECT_EQ(parsed.sequence, -7);
    EXPECT_EQ(parsed.width, 1280);
    EXPECT_EQ(parsed.height, 720);
    EXPECT_EQ(parsed.fields.count, 7);
}

struct TextFieldsCase : testing_support::LabelledCase {
    std::vector<std::string> fields;
    bool valid;
};

class TextFieldsTest : public ::testing::TestWithParam<TextFieldsCase> {};

TEST_P(TextFieldsTest, AreWhatAWriterMayPutInTheHeader) {
    EXPECT_EQ(contract::TextFieldsValid(GetParam().fields), GetParam().valid);
}

INSTANTIATE_TEST_SUITE_P(
    Grammar, TextFieldsTest,
    ::testing::Values(TextFieldsCase{"Defaults",
                                     {std::begin(contract::kDefaultTextFields), std::end(contract::kDefaultTextFields)},
                                     true},
                      TextFieldsCase{"Two", {"a", "b"}, false},
                      TextFieldsCase{"Thirteen", std::vector<std::string>(13, "t"), true},
                      TextFieldsCase{"Fourteen", std::vector<std::string>(14, "t"), false},
                      TextFieldsCase{"EmptyField", {"a", "", "c"}, false},
                      TextFieldsCase{"Separator", {"a", "b|c", "d"}, false},
                      TextFieldsCase{"Nul", {"a", std::string("b\0c", 3), "d"}, false}),
    testing_support::CaseLabel());

}  // namespace
