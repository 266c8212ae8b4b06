// The header grammar's parts the contract's cases leave out: how fields are cut, a header read back
// as written. Layout, names, limits, numbers and text fields are rows of contract/cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "contract/block_layout.h"
#include "contract/header_grammar.h"
#include "tests/support/case_label.h"

namespace {

// text is what is split, fields are the pieces expected in order, and too_many says whether the
// split reports more fields than it keeps.
struct SplitCase : testing_support::LabelledCase {
    const char* text;
    std::vector<std::string> fields;
    bool too_many;
};

class HeaderSplitTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(HeaderSplitTest, CutsAtSeparatorsWithoutEmptyFields) {
    const contract::HeaderFields parsed = contract::SplitHeaderFields(GetParam().text);
    std::vector<std::string> fields;
    // Only the first count entries are valid, so they are copied into strings for a whole-vector
    // comparison.
    for (int i = 0; i < parsed.count; ++i) fields.emplace_back(parsed.fields[static_cast<std::size_t>(i)]);
    EXPECT_EQ(fields, GetParam().fields);
    EXPECT_EQ(parsed.too_many, GetParam().too_many);
}

// Runs of separators and separators at either end yield no empty fields, so "||7||x|||1280|" gives
// three. Sixteen fields are all kept; with seventeen, the first sixteen are kept and too_many is
// set.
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

// What a writer writes, every reader reads back as the same frame.
TEST(HeaderFormatTest, ReadsBackAsWritten) {
    const std::vector<std::string> fields = {"quillet", "rgba", "frame", "extra"};
    // The first text field goes right after the sequence, ahead of width and height, and the
    // remaining fields follow in order.
    const std::string text = contract::FormatFrameHeader(-7, 1280, 720, fields);
    EXPECT_EQ(text, "-7|quillet|1280|720|rgba|frame|extra");
    char header[contract::kHeaderSize] = {};
    // This copies the text without its terminator into the zeroed header, so the parser sees zeros
    // after the last field.
    std::copy(text.begin(), text.end(), header);
    const contract::FrameHeader parsed = contract::ParseFrameHeader(header);
    ASSERT_EQ(parsed.status, contract::HeaderStatus::kComplete);
    EXPECT_EQ(parsed.sequence, -7);
    EXPECT_EQ(parsed.width, 1280);
    EXPECT_EQ(parsed.height, 720);
    // The count covers every field, numbers included: sequence, width, height and four text fields
    // make 7.
    EXPECT_EQ(parsed.fields.count, 7);
}

}  // namespace
