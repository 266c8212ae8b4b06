// Pins the block's layout and header grammar: companions in other languages depend on them.
#include <gtest/gtest.h>

#include "tests/support/case_label.h"

#include "frames/block_format.h"
#include "frames/header_fields.h"

namespace {

// Every value here is shared with writers in other languages, so changing one breaks them.
// kMaxPixelBytes is kBlockSize minus the 1024-byte header (8388608 - 1024 = 8387584), since the
// pixels start right after the header.
TEST(BlockFormatCompatibilityTest, LayoutAndNames) {
    EXPECT_EQ(frames::kBlockSize, 0x800000u);
    EXPECT_EQ(frames::kHeaderSize, 1024u);
    EXPECT_EQ(frames::kPixelOffset, 1024u);
    EXPECT_EQ(frames::kMaxPixelBytes, 8387584u);
    EXPECT_EQ(frames::kMinFields, 6);
    EXPECT_EQ(frames::kMaxFields, 16);
    const String guid(L"{0123ABCD-4567-89EF-0123-456789ABCDEF}");
    // The name is the prefix PCQuillet followed by the key unchanged, and 9 + 38 characters gives
    // the 47 checked below.
    EXPECT_EQ(frames::BlockName(guid), L"PCQuillet{0123ABCD-4567-89EF-0123-456789ABCDEF}");
    EXPECT_EQ(frames::BlockName(guid).size(), 47u);
#ifndef _WIN32
    // Off Windows the object name gains a leading slash, and letters, digits, braces and hyphens
    // pass through as they are.
    EXPECT_EQ(frames::BlockObjectName(guid), "/PCQuillet{0123ABCD-4567-89EF-0123-456789ABCDEF}");
    // Space, slash and percent are percent-escaped, and a wide character is written as its UTF-8
    // bytes, each percent-escaped, so the key can bring no slash of its own into the name.
    EXPECT_EQ(frames::BlockObjectName(String(L"my scene/50%\u76F4")),
              "/PCQuilletmy%20scene%2F50%25%E7%9B%B4");
#else
    // A section takes the block's own name, unchanged.
    EXPECT_EQ(frames::BlockObjectName(String(L"my scene/50%\u76F4")), "PCQuilletmy scene/50%\xE7\x9B\xB4");
#endif
}

// A frame fits when width * height * 4 is at most kMaxPixelBytes. 2096896 * 1 * 4 = 8387584 fits
// exactly, while 2096897 gives 8387588 and 2048 * 1024 * 4 gives 8388608, both too large.
TEST(BlockFormatCompatibilityTest, FrameLimits) {
    EXPECT_TRUE(frames::FrameFitsBlock(1920, 1080));
    EXPECT_TRUE(frames::FrameFitsBlock(2096896, 1));
    EXPECT_FALSE(frames::FrameFitsBlock(2096897, 1));
    EXPECT_FALSE(frames::FrameFitsBlock(2048, 1024));
    // Products beyond 64 bits must be refused rather than wrapped, and 2^32 * 2^32 alone is
    // already 2^64.
    EXPECT_FALSE(frames::FrameFitsBlock(2147483647, 2147483647));
    EXPECT_FALSE(frames::FrameFitsBlock(2147483648, 2147483648)) << "2^31 * 2^31 * 4 wraps to 0";
    EXPECT_FALSE(frames::FrameFitsBlock(4294967296, 4294967296));
    EXPECT_FALSE(frames::FrameFitsBlock(INT64_MAX, 1));
    // A zero or negative side is refused even though its product is small.
    EXPECT_FALSE(frames::FrameFitsBlock(0, 10));
    EXPECT_FALSE(frames::FrameFitsBlock(-10, -10));
}

// One splitting case holds the input text, the fields expected and whether the too-many flag
// should be set.
struct SplitCase : testing_support::LabelledCase {
    const char* text;
    std::vector<std::string> fields;
    bool too_many;
};

class HeaderSplitTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(HeaderSplitTest, CutsAtSeparatorsWithoutEmptyFields) {
    const frames::HeaderFields parsed = frames::SplitHeaderFields(GetParam().text);
    std::vector<std::string> fields;
    // Only the first count entries of the fields array are meaningful.
    for (int i = 0; i < parsed.count; ++i) fields.emplace_back(parsed.fields[static_cast<std::size_t>(i)]);
    EXPECT_EQ(fields, GetParam().fields);
    EXPECT_EQ(parsed.too_many, GetParam().too_many);
}

// Runs of separators and separators at either end produce no empty fields. Past kMaxFields the
// first 16 are kept and too_many is set.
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

// Reading skips leading blanks, takes one optional sign and decimal digits, and stops at the first
// other character. Text with no digits reads as 0, and a value outside int32 gives no value
// instead of a wrapped one.
TEST_P(HeaderNumberTest, ReadsTheLeadingInteger) {
    EXPECT_EQ(frames::ReadHeaderNumber(GetParam().text), GetParam().value);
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

}  // namespace
