// The block's name both ways: what the encoder makes, the decoder reads back, and nothing else.
#include "contract/block_name.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/utf8.h"
#include "tests/support/case_label.h"

namespace {

// Each row pairs a channel with the exact object name the encoder must make from it, and the test
// also requires that name to decode back to the same channel.
struct EncodeCase : testing_support::LabelledCase {
    std::string channel;
    std::string object_name;
};

class ObjectNameTest : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(ObjectNameTest, EscapesWhatTheSystemWouldMisreadAndDecodesBack) {
    // ObjectName is given the block name rather than the channel, which is why every expected name
    // starts with the slash and the prefix. Decoding that name must give the original channel
    // back, so the encoding loses nothing on the way.
    const std::string object_name = contract::ObjectName(contract::BlockName(GetParam().channel));
    EXPECT_EQ(object_name, GetParam().object_name);
    EXPECT_EQ(contract::ChannelOfObjectName(object_name), GetParam().channel);
}

INSTANTIATE_TEST_SUITE_P(
    Names, ObjectNameTest,
    ::testing::Values(
        EncodeCase{{"Guid"}, "{0123ABCD-4567-89EF-0123-456789ABCDEF}", "/PCQuillet{0123ABCD-4567-89EF-0123-456789ABCDEF}"},
        EncodeCase{{"SpaceSlashPercentCjk"}, "my scene/50%\xE7\x9B\xB4", "/PCQuilletmy%20scene%2F50%25%E7%9B%B4"},
        EncodeCase{{"Emoji"}, "\xF0\x9F\x8E\xA5", "/PCQuillet%F0%9F%8E%A5"},
        EncodeCase{{"TabNewlineDelete"}, "\t\n\x7F", "/PCQuillet%09%0A%7F"},
        EncodeCase{{"Empty"}, "", "/PCQuillet"}),
    testing_support::CaseLabel());

// A wide channel with a lone surrogate reaches the name as U+FFFD, through the one codec.
TEST(ObjectNameTest, ALoneSurrogateBecomesTheReplacementCharacter) {
    // ObjectName is called on the converted text directly, without BlockName. The expected name is
    // therefore just the slash and the three escaped bytes of U+FFFD, with no prefix.
    EXPECT_EQ(contract::ObjectName(platform::Utf8FromWide(std::wstring(1, static_cast<wchar_t>(0xD800)))),
              "/%EF%BF%BD");
}

// An absent channel means the decoder must refuse the name.
struct DecodeCase : testing_support::LabelledCase {
    std::string object_name;
    std::optional<std::string> channel;
};

class ChannelOfObjectNameTest : public ::testing::TestWithParam<DecodeCase> {};

// Only the encoder's exact spelling decodes. Lower-case hex, an escape of a byte the encoder
// leaves as it is, a cut or non-hex escape and a raw space are all refused, so each channel has
// one object name that reads back to it.
TEST_P(ChannelOfObjectNameTest, TakesOnlyWhatTheEncoderMakes) {
    EXPECT_EQ(contract::ChannelOfObjectName(GetParam().object_name), GetParam().channel);
}

INSTANTIATE_TEST_SUITE_P(
    Names, ChannelOfObjectNameTest,
    ::testing::Values(DecodeCase{{"OtherObject"}, "/other", std::nullopt},
                      DecodeCase{{"PrefixWithoutSlash"}, "PCQuilletx", std::nullopt},
                      DecodeCase{{"Escaped"}, "/PCQuillet%20x", " x"},
                      DecodeCase{{"LowerCaseHex"}, "/PCQuillet%e7%9b%b4", std::nullopt},
                      DecodeCase{{"NeedlessEscape"}, "/PCQuillet%41", std::nullopt},
                      DecodeCase{{"CutEscape"}, "/PCQuilletx%2", std::nullopt},
                      DecodeCase{{"PercentAtTheEnd"}, "/PCQuilletx%", std::nullopt},
                      DecodeCase{{"NotHex"}, "/PCQuillet%G0", std::nullopt},
                      DecodeCase{{"UnescapedSpace"}, "/PCQuillet x", std::nullopt}),
    testing_support::CaseLabel());

// The one problem CheckChannel must report for the channel, kNone when a writer may open it.
struct ChannelCase : testing_support::LabelledCase {
    std::string channel;
    contract::ChannelProblem problem;
};

class CheckChannelTest : public ::testing::TestWithParam<ChannelCase> {};

// On POSIX CheckChannel measures the escaped object name. With the nine-byte prefix, 82 spaces
// escape to 246 bytes and make 255, which fits, while 83 escape to 249 and make 258, which is
// refused.
TEST_P(CheckChannelTest, RefusesWhatNoWriterMayOpen) {
    EXPECT_EQ(contract::CheckChannel(GetParam().channel), GetParam().problem);
}

using contract::ChannelProblem;
// The four kNotUtf8 rows are byte sequences that break UTF-8 in the ways their labels name. The
// length rows sit exactly on the limit and well past it.
INSTANTIATE_TEST_SUITE_P(
    Channels, CheckChannelTest,
    ::testing::Values(ChannelCase{{"Guid"}, "{0123ABCD-4567-89EF-0123-456789ABCDEF}", ChannelProblem::kNone},
                      ChannelCase{{"Empty"}, "", ChannelProblem::kEmpty},
                      ChannelCase{{"LoneSurrogate"}, "\xED\xB2\x80", ChannelProblem::kNotUtf8},
                      ChannelCase{{"Overlong"}, "\xC0\xAF", ChannelProblem::kNotUtf8},
                      ChannelCase{{"AboveTheLastCodePoint"}, "\xF4\x90\x80\x80", ChannelProblem::kNotUtf8},
                      ChannelCase{{"Cut"}, "\xE5\x9C", ChannelProblem::kNotUtf8},
                      // "PCQuillet" and 246 bytes: 255 after the '/' on POSIX.
                      ChannelCase{{"Longest"}, std::string(246, 'x'), ChannelProblem::kNone},
                      ChannelCase{{"FarTooLong"}, std::string(300, 'x'), ChannelProblem::kTooLong}),
    testing_support::CaseLabel());

#ifndef _WIN32
// The object name is what the system measures.
INSTANTIATE_TEST_SUITE_P(
    ObjectNames, CheckChannelTest,
    ::testing::Values(ChannelCase{{"OneByteTooLong"}, std::string(247, 'x'), ChannelProblem::kTooLong},
                      // Each escaped byte takes three.
                      ChannelCase{{"EscapedLongest"}, std::string(82, ' '), ChannelProblem::kNone},
                      ChannelCase{{"EscapedTooLong"}, std::string(83, ' '), ChannelProblem::kTooLong}),
    testing_support::CaseLabel());
#endif

}  // namespace
