// The header measure on Windows counts in the system's ANSI code page. The tests run under Wine in
// the C locale, where that is code page 1252: every byte is one character, none fails.
#include <windows.h>

#include <gtest/gtest.h>

#include <ostream>

#include "platform/header_text.h"
#include "tests/support/case_label.h"

namespace {

struct MeasureCase : testing_support::LabelledCase {
    const char* text;
    int units;
};

class AnsiMeasureTest : public ::testing::TestWithParam<MeasureCase> {};

TEST_P(AnsiMeasureTest, CountsOneUnitPerByteInCodePage1252) {
    ASSERT_EQ(::GetACP(), 1252u) << "the table below holds for code page 1252 only";
    EXPECT_EQ(platform::MeasureHeaderText(GetParam().text), GetParam().units);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, AnsiMeasureTest,
    ::testing::Values(MeasureCase{"Empty", "", 1}, MeasureCase{"FiveAscii", "1|2|3", 6},
                      MeasureCase{"TwoUtf8BytesAreTwoCharacters", "\xC3\xA9", 3},
                      MeasureCase{"FourUtf8BytesAreFourCharacters", "\xF0\x9F\x8E\xA5", 5},
                      MeasureCase{"ByteUnusedInTheCodePage", "ab\x81", 4},
                      MeasureCase{"NoText", nullptr, 0}),
    testing_support::CaseLabel());

}  // namespace
