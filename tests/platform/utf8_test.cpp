// The one codec holds two readings of the same bytes: the strict one the writers and the header's
// measure apply, and the lenient one the host's strings use. A text is strict exactly when the
// lenient reading replaces nothing that was not a written-out U+FFFD.
#include "platform/utf8.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/case_label.h"

namespace {

struct Utf8Case : testing_support::LabelledCase {
    std::string bytes;
    bool strict;
    std::u32string lenient;  // the code points the lenient reading gives
};

std::u32string CodePoints(const std::wstring& wide) {
    std::u32string out;
    for (std::size_t i = 0; i < wide.size(); ++i) {
        auto code = static_cast<char32_t>(wide[i]);
        if constexpr (sizeof(wchar_t) == 2) {
            if (code >= 0xD800 && code <= 0xDBFF && i + 1 < wide.size()) {
                code = 0x10000 + ((code - 0xD800) << 10) + (static_cast<char32_t>(wide[++i]) - 0xDC00);
            }
        }
        out.push_back(code);
    }
    return out;
}

class Utf8Test : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Test, StrictAndLenientReadingsAgree) {
    const Utf8Case& c = GetParam();
    EXPECT_EQ(platform::IsValidUtf8(c.bytes), c.strict);
    EXPECT_EQ(CodePoints(platform::WideFromUtf8Lenient(c.bytes)), c.lenient);
    if (c.bytes.find('\0') == std::string::npos) {
        const int units = platform::Utf16UnitsWithNul(c.bytes.c_str());
        if (c.strict) {
            int expected = 1;
            for (const char32_t code : c.lenient) expected += code >= 0x10000 ? 2 : 1;
            EXPECT_EQ(units, expected);
        } else {
            EXPECT_EQ(units, 0);
        }
    }
    if (c.strict) {
        EXPECT_EQ(platform::Utf8FromWide(platform::WideFromUtf8Lenient(c.bytes)), c.bytes);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Utf8Test,
    ::testing::Values(Utf8Case{{"Empty"}, "", true, U""},
                      Utf8Case{{"Ascii"}, "a|b", true, U"a|b"},
                      Utf8Case{{"EmbeddedNul"}, std::string("a\0b", 3), true, std::u32string(U"a\0b", 3)},
                      Utf8Case{{"TwoBytes"}, "\xC3\xA9", true, U"\u00E9"},
                      Utf8Case{{"ThreeBytes"}, "\xE7\x9B\xB4", true, U"\u76F4"},
                      Utf8Case{{"FourBytes"}, "\xF0\x9F\x8E\xA5", true, U"\U0001F3A5"},
                      Utf8Case{{"WrittenOutReplacement"}, "\xEF\xBF\xBD", true, U"\uFFFD"},
                      Utf8Case{{"StrayContinuation"}, "ab\x80", false, U"ab\uFFFD"},
                      Utf8Case{{"CutAtTheEnd"}, "ab\xE7\x9B", false, U"ab\uFFFD"},
                      Utf8Case{{"CutBeforeAscii"}, "\xE7\x9Bz", false, U"\uFFFDz"},
                      // The edges of each length and of the surrogates, taken as they are.
                      Utf8Case{{"LastOfTwoBytes"}, "\xDF\xBF", true, U"\u07FF"},
                      Utf8Case{{"FirstOfThreeBytes"}, "\xE0\xA0\x80", true, U"\u0800"},
                      Utf8Case{{"LastBeforeTheSurrogates"}, "\xED\x9F\xBF", true, U"\uD7FF"},
                      Utf8Case{{"FirstAfterTheSurrogates"}, "\xEE\x80\x80", true, U"\uE000"},
                      Utf8Case{{"LastOfThreeBytes"}, "\xEF\xBF\xBF", true, U"\uFFFF"},
                      Utf8Case{{"FirstOfFourBytes"}, "\xF0\x90\x80\x80", true, U"\U00010000"},
                      Utf8Case{{"LastCodePoint"}, "\xF4\x8F\xBF\xBF", true, U"\U0010FFFF"},
                      // Overlong forms: a slash in disguise at every length, and the largest code
                      // point each length may not carry.
                      Utf8Case{{"Overlong"}, "\xC0\xAF", false, U"\uFFFD"},
                      Utf8Case{{"OverlongTwoBytesLargest"}, "\xC1\xBF", false, U"\uFFFD"},
                      Utf8Case{{"OverlongThreeBytesSlash"}, "a\xE0\x80\xAF" "b", false, U"a\uFFFDb"},
                      Utf8Case{{"OverlongThreeBytesLargest"}, "\xE0\x9F\xBF", false, U"\uFFFD"},
                      Utf8Case{{"OverlongFourBytesSlash"}, "\xF0\x80\x80\xAF", false, U"\uFFFD"},
                      Utf8Case{{"OverlongFourBytesLargest"}, "\xF0\x8F\xBF\xBF", false, U"\uFFFD"},
                      // Surrogates written out, alone or as the pair UTF-16 would make.
                      Utf8Case{{"LoneSurrogate"}, "\xED\xB2\x80", false, U"\uFFFD"},
                      Utf8Case{{"FirstSurrogate"}, "\xED\xA0\x80", false, U"\uFFFD"},
                      Utf8Case{{"LastSurrogate"}, "\xED\xBF\xBF", false, U"\uFFFD"},
                      Utf8Case{{"SurrogatePair"}, "\xED\xA0\xBD\xED\xB3\xA5", false, U"\uFFFD\uFFFD"},
                      Utf8Case{{"AboveTheLastCodePoint"}, "\xF4\x90\x80\x80", false, U"\uFFFD"},
                      Utf8Case{{"LeadF5"}, "\xF5\x80\x80\x80", false, U"\uFFFD"},
                      Utf8Case{{"LargestFourByteForm"}, "\xF7\xBF\xBF\xBF", false, U"\uFFFD"},
                      Utf8Case{{"LeadF8"}, "\xF8x", false, U"\uFFFDx"}),
    testing_support::CaseLabel());

TEST(Utf8Encode, WritesReplacementForWhatIsNoCodePoint) {
    std::string out;
    platform::AppendUtf8(out, 0xD800);
    platform::AppendUtf8(out, 0x110000);
    platform::AppendUtf8(out, 0x10FFFF);
    EXPECT_EQ(out, "\xEF\xBF\xBD\xEF\xBF\xBD\xF4\x8F\xBF\xBF");
}

}  // namespace
