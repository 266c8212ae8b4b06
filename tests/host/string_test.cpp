/*
 * Checks the String contract and Vect2's arithmetic. A default, empty or null-built String
 * compares equal to nullptr yet exposes an empty array. UTF-8 converts to wide text and back, with
 * malformed bytes turned into U+FFFD. Integers append in decimal, copies are independent, a
 * moved-from String is empty, and Vect2's *= multiplies each component by its own.
 */
#include "host/string.h"

#include <gtest/gtest.h>

#include "host/vect.h"

namespace {

TEST(StringTest, EmptinessAgainstNullText) {
    EXPECT_TRUE(String() == nullptr);
    EXPECT_TRUE(String(L"") == nullptr);
    EXPECT_TRUE(String(static_cast<const wchar_t*>(nullptr)) == nullptr);
    EXPECT_TRUE(String(L"x") != nullptr);
    EXPECT_STREQ(String().Array(), L"");
}

TEST(StringTest, Utf8RoundTripsThroughWideText) {
    const char* utf8 = "Vantor\xE7\x9B\xB4\xE6\x92\xAD \xF0\x9F\x8E\xA5";  // CJK and an emoji
    const String text(utf8);
    EXPECT_EQ(text.CreateUTF8String(), utf8);
    EXPECT_EQ(String(L"Vantor直播").CreateUTF8String(), "Vantor\xE7\x9B\xB4\xE6\x92\xAD");
}

TEST(StringTest, MalformedUtf8BecomesReplacementCharacters) {
    const String text("a\xFF" "b\xC3");  // a stray byte and a cut-off sequence
    EXPECT_EQ(std::wstring(text.Array()), L"a\uFFFDb\uFFFD");
}

TEST(StringTest, AppendsIntegersInDecimalAndCopiesIndependently) {
    String line(L"Width: ");
    line << 1280;
    String copy = line;
    copy << -5;
    EXPECT_STREQ(line.Array(), L"Width: 1280");
    EXPECT_STREQ(copy.Array(), L"Width: 1280-5");
    String moved = std::move(copy);
    EXPECT_TRUE(copy == nullptr);  // NOLINT: moved-from state is defined as empty
    // Length counts wide characters, so "Width: 1280-5" has 13.
    EXPECT_EQ(moved.Length(), 13u);
}

TEST(Vect2Test, MultipliesComponentWise) {
    Vect2 size(960.0f, 540.0f);
    size *= Vect2(0.5f, 2.0f);
    EXPECT_EQ(size.x, 480.0f);
    EXPECT_EQ(size.y, 1080.0f);
}

}  // namespace
