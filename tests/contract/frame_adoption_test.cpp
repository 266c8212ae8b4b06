// The writer's side of adoption: numbers a reader always takes as new.
#include "contract/frame_adoption.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "tests/support/case_label.h"

namespace {

// The largest int32 is where NextSequence must wrap: kLargest - 1 steps up to kLargest, and
// kLargest itself goes to 0 rather than overflowing.
constexpr std::int32_t kLargest = std::numeric_limits<std::int32_t>::max();

// Each case pairs the last sequence a writer used with the one NextSequence must give after it.
struct SequenceCase : testing_support::LabelledCase {
    std::int32_t last;
    std::int32_t next;
};

class NextSequenceTest : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(NextSequenceTest, NeverGivesWhatAFreshReaderHolds) {
    const std::int32_t next = contract::NextSequence(GetParam().last);
    EXPECT_EQ(next, GetParam().next);
    // Whatever the expected value, the result must never equal the sequence a fresh reader starts
    // with, so a reader always takes the frame as new.
    EXPECT_NE(next, contract::kFreshReaderSequence);
}

// A negative last value, including the fresh reader's, restarts at 0, and 0 steps to 1.
INSTANTIATE_TEST_SUITE_P(Sequences, NextSequenceTest,
                         ::testing::Values(SequenceCase{{"Fresh"}, contract::kFreshReaderSequence, 0},
                                           SequenceCase{{"Negative"}, -100, 0},
                                           SequenceCase{{"Zero"}, 0, 1},
                                           SequenceCase{{"Largest"}, kLargest, 0},
                                           SequenceCase{{"BelowLargest"}, kLargest - 1, kLargest}),
                         testing_support::CaseLabel());

// header is the text at the start of an otherwise zeroed block, own is the writer's own last
// sequence, and continued is what ContinuedSequence must return.
struct ContinueCase : testing_support::LabelledCase {
    const char* header;
    std::int32_t own;
    std::int32_t continued;
};

class ContinuedSequenceTest : public ::testing::TestWithParam<ContinueCase> {};

TEST_P(ContinuedSequenceTest, GoesOnFromTheLargerOfOursAndTheBlocks) {
    // The block is zeroed because copy writes no terminator, so the bytes after the text stay
    // zero.
    char header[contract::kHeaderSize] = {};
    const std::string text = GetParam().header;
    text.copy(header, text.size());
    EXPECT_EQ(contract::ContinuedSequence(contract::ParseFrameHeader(header), GetParam().own), GetParam().continued);
}

// With a complete header holding 41, own -1 continues from 41 and own 50 keeps 50. A header of
// four fields, or an empty block, gives nothing to go on, so own comes back unchanged.
INSTANTIATE_TEST_SUITE_P(
    Sequences, ContinuedSequenceTest,
    ::testing::Values(ContinueCase{{"LargerInTheBlock"}, "41|q|2|2|r|f", -1, 41},
                      ContinueCase{{"LargerOurs"}, "41|q|2|2|r|f", 50, 50},
                      ContinueCase{{"IncompleteHeader"}, "41|q|2|2", -1, -1},
                      ContinueCase{{"ZeroedBlock"}, "", -1, -1}),
    testing_support::CaseLabel());

}  // namespace
