// Wide text is UTF-16 where wchar_t has 16 bits (Windows) and UTF-32 where it has 32 (Linux):
// the same UTF-8 gives each its own units, and both give the same UTF-8 back.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "host/log.h"
#include "host/string.h"
#include "tests/support/capturing_log.h"
#include "tests/support/case_label.h"

namespace {

struct WideCase : testing_support::LabelledCase {
    const char* utf8;
    std::u16string utf16;
    std::u32string utf32;
    const char* utf8_back;  // what the wide text converts back to
};

// The units this system's wide text should hold for the case.
std::wstring ExpectedUnits(const WideCase& c) {
    if constexpr (sizeof(wchar_t) == 2) {
        return std::wstring(c.utf16.begin(), c.utf16.end());
    } else {
        return std::wstring(c.utf32.begin(), c.utf32.end());
    }
}

class WideTextTest : public ::testing::TestWithParam<WideCase> {};

TEST_P(WideTextTest, Utf8BecomesThisSystemsUnitsAndComesBack) {
    const WideCase& c = GetParam();
    const String text(c.utf8);
    EXPECT_EQ(std::wstring(text.Array(), text.Length()), ExpectedUnits(c));
    EXPECT_EQ(text.CreateUTF8String(), c.utf8_back);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, WideTextTest,
    ::testing::Values(
        WideCase{"Ascii", "key", u"key", U"key", "key"},
        WideCase{"TwoByteSequence", "\xC3\xA9", u"\u00E9", U"\u00E9", "\xC3\xA9"},
        WideCase{"Cjk", "\xE7\x9B\xB4\xE6\x92\xAD", u"\u76F4\u64AD", U"\u76F4\u64AD",
                 "\xE7\x9B\xB4\xE6\x92\xAD"},
        WideCase{"AstralIsASurrogatePairIn16Bits", "a\xF0\x9F\x8E\xA5", u"a\U0001F3A5", U"a\U0001F3A5",
                 "a\xF0\x9F\x8E\xA5"},
        WideCase{"LastCodePoint", "\xF4\x8F\xBF\xBF", u"\U0010FFFF", U"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
        WideCase{"EncodedSurrogateIsReplaced", "\xED\xA0\x80", u"\uFFFD", U"\uFFFD", "\xEF\xBF\xBD"}),
    testing_support::CaseLabel());

TEST(WideTextTest, LoneSurrogateInWideTextBecomesAReplacementCharacter) {
    const wchar_t lone_high[] = {L'a', static_cast<wchar_t>(0xD83C), L'b', 0};
    EXPECT_EQ(String(lone_high).CreateUTF8String(), "a\xEF\xBF\xBD" "b");
    const wchar_t reversed_pair[] = {static_cast<wchar_t>(0xDFA5), static_cast<wchar_t>(0xD83C), 0};
    EXPECT_EQ(String(reversed_pair).CreateUTF8String(), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

// "%ls" is the one spelling of a wide-text argument that means the same to every wide printf.
TEST(WideTextTest, LogFormatsWideTextTheSameOnEverySystem) {
    testing_support::CapturingLog log;
    const String key("{0123ABCD} \xE7\x9B\xB4\xE6\x92\xAD \xF0\x9F\x8E\xA5");
    Log(L"channel %ls, %d x %d", key.Array(), 1280, -720);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].text, std::wstring(L"channel ") + key.Array() + L", 1280 x -720");
    EXPECT_EQ(String(log.lines[0].text.c_str()).CreateUTF8String(),
              "channel {0123ABCD} \xE7\x9B\xB4\xE6\x92\xAD \xF0\x9F\x8E\xA5, 1280 x -720");
}

}  // namespace
