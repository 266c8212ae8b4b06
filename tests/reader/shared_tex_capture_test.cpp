/*
 * Tests of the reader SharedTexCapture and of writer::FrameWriter, run through the ReaderFixture's
 * fake clock, recording graphics host and capturing log. The header table writes a raw header over
 * an adopted frame, polls once with a refresh due, and checks both the texture made and the size
 * reported. The timing tests set the fake clock to exact ticks to pin the refresh gate: strictly
 * more than the interval, measured across the 32-bit wrap. The remaining tests cover setting the
 * channel, a failed texture, a writer in a forked process, how refresh intervals are read, and the
 * writer's own limits and sequence.
 */
#include "reader/shared_tex_capture.h"

#include <cstring>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "tests/support/case_label.h"

#include "tests/reader/reader_fixture.h"

namespace {

using testing_support::Pattern;
using testing_support::ReaderFixture;

// A case names one header; a width of 0 means no texture, and then the reported size is expected
// to stay 64 x 32 rather than take the case's numbers.
struct HeaderCase : testing_support::LabelledCase {
    std::string header;
    unsigned texture_width;  // 0: no texture after the refresh
    unsigned texture_height;
};

#ifdef _WIN32
// Measured in the ANSI code page, where every byte is a character, such a header counts.
constexpr unsigned kUndecodableWidth = 40, kUndecodableHeight = 20;
#else
// Measured as UTF-8, a header that does not decode is a short one.
constexpr unsigned kUndecodableWidth = 0, kUndecodableHeight = 0;
#endif

// Each case starts from an adopted 64 x 32 frame numbered 5 and polls once with a refresh due.
class HeaderTableTest : public ReaderFixture, public ::testing::WithParamInterface<HeaderCase> {};

// Sequence 5 is adopted first, so a case with sequence 5 ("SameSequenceChangesNothing") keeps 64 x
// 32, while "NewSequence" with 6|a|40|20 is expected to give 40 x 20.
TEST_P(HeaderTableTest, RefreshMakesWhatTheHeaderSays) {
    WriteHeader("5|a|64|32|b|c");
    PollWithRefresh();
    ASSERT_EQ(TextureSize(), (std::pair{64u, 32u}));

    WriteHeader(GetParam().header);
    PollWithRefresh();
    EXPECT_EQ(TextureSize(), (std::pair{GetParam().texture_width, GetParam().texture_height}));
    if (Texture()) {
        EXPECT_EQ(Size(), (std::pair{static_cast<float>(GetParam().texture_width),
                                     static_cast<float>(GetParam().texture_height)}));
    } else {
        EXPECT_EQ(Size(), (std::pair{64.0f, 32.0f})) << "the size stays while no texture is held";
    }
}

// Empty fields collapse: 9||a|48|16||b|c reads as 9|a|48|16|b|c, giving 48 x 16, while
// 9|||48|16|x|y|z puts 16 third and x fourth, and x reads as 0. At four bytes a pixel, 1920 x 1080
// needs 8294400 bytes and 2048 x 1024 needs 8388608, so those two cases bracket the room.
// 4294967336 is 2^32 + 40; a width that wrapped would wrongly give 40 x 20.
INSTANTIATE_TEST_SUITE_P(
    Headers, HeaderTableTest,
    ::testing::Values(
        HeaderCase{"ShortHeader", "1|2", 0, 0},
        HeaderCase{"EmptyHeader", "", 0, 0},
        HeaderCase{"FiveCharactersChangeNothing", "9|a|b", 64, 32},
        HeaderCase{"FiveFieldsChangeNothing", "9|a|8|8|b", 64, 32},
        HeaderCase{"RepeatedSeparators", "9||a|48|16||b|c", 48, 16},
        HeaderCase{"EmptyPositionShiftsFields", "9|||48|16|x|y|z", 0, 0},
        HeaderCase{"SameSequenceChangesNothing", "5|a|8|8|b|c", 64, 32},
        HeaderCase{"NewSequence", "6|a|40|20|b|c", 40, 20},
        HeaderCase{"TrailingLetters", "6|a|40px|20rows|b|c", 40, 20},
        HeaderCase{"LettersFirstReadAsZero", "6|a|w40|20|b|c", 0, 0},
        HeaderCase{"NegativeSize", "6|a|-40|20|b|c", 0, 0},
        HeaderCase{"OptionalFieldsSixToFifteen", "6|a|40|20|b|c|7|8|9|10|11|12|13|14|15|16", 40, 20},
        HeaderCase{"SeventeenFields", "6|a|40|20|b|c|7|8|9|10|11|12|13|14|15|16|17", 0, 0},
        HeaderCase{"FullHd", "6|a|1920|1080|b|c", 1920, 1080},
        HeaderCase{"LargerThanTheBlock", "6|a|2048|1024|b|c", 0, 0},
        HeaderCase{"ProductWouldOverflow", "6|a|2147483647|2147483647|b|c", 0, 0},
        HeaderCase{"WidthOutOfRange", "6|a|4294967336|20|b|c", 0, 0},
        HeaderCase{"SequenceOutOfRange", "99999999999|a|40|20|b|c", 0, 0},
        HeaderCase{"NoTerminator", std::string(1024, '7'), 0, 0},
        HeaderCase{"NotUtf8", "6|a|40|20|b|\xFF", kUndecodableWidth, kUndecodableHeight}),
    testing_support::CaseLabel());

class SharedTexCaptureTest : public ReaderFixture {};

// The fixture starts at tick 5000, so the first poll refreshes at once. After that, an advance of
// exactly 1000 keeps the same texture id, and one more millisecond remakes it.
TEST_F(SharedTexCaptureTest, RefreshesOnlyAfterMoreThan1000Ms) {
    WriteFrame(8, 4, 1);
    reader.Poll(0.0f);  // tick 5000: first refresh
    ASSERT_NE(Texture(), nullptr);
    const int first = Texture()->Id();
    WriteFrame(8, 4, 2);
    clock.Advance(1000);
    reader.Poll(0.0f);
    EXPECT_EQ(Texture()->Id(), first);
    clock.Advance(1);
    reader.Poll(0.0f);
    EXPECT_NE(Texture()->Id(), first);
    EXPECT_EQ(Texture()->Pixels(), Pattern(8, 4, 2));
}

// Elapsed time is taken modulo 2^32: 0xFFFFFF00 is 4294967040, plus 1000 is 4294968040, minus 2^32
// is 744. At 745 the 1001 ms needed have passed.
TEST_F(SharedTexCaptureTest, RefreshGateSurvivesTheTickWrapping) {
    clock.Set(0xFFFFFF00u);
    WriteFrame(8, 4);
    reader.Poll(0.0f);
    ASSERT_NE(Texture(), nullptr);
    const int first = Texture()->Id();
    clock.Set(744);  // 1000 ms later, across the wrap
    reader.Poll(0.0f);
    EXPECT_EQ(Texture()->Id(), first);
    clock.Set(745);
    reader.Poll(0.0f);
    EXPECT_NE(Texture()->Id(), first);
}

// Starting at tick 0, the first poll is counted from 0 like any later refresh, so the texture
// appears only at 1001.
TEST_F(SharedTexCaptureTest, FirstRefreshFromTickZeroWaitsTheInterval) {
    clock.Set(0);
    WriteFrame(8, 4);
    reader.Poll(0.0f);
    clock.Set(1000);
    reader.Poll(0.0f);
    EXPECT_EQ(Texture(), nullptr);
    clock.Set(1001);
    reader.Poll(0.0f);
    EXPECT_NE(Texture(), nullptr);
}

// The unsigned distance from 0 is 2147483649, which would be negative as a signed 32-bit value; a
// texture is still expected on the first poll.
TEST_F(SharedTexCaptureTest, FirstRefreshOnATickPastTwoToThe31IsImmediate) {
    clock.Set(0x80000001u);
    WriteFrame(8, 4);
    reader.Poll(0.0f);
    EXPECT_NE(Texture(), nullptr);
}

// A header numbered -1 leaves no texture, and 0 is then adopted; this agrees with FrameWriter
// reporting -1 before anything is written.
TEST_F(SharedTexCaptureTest, FirstSequenceMinusOneIsNotAdopted) {
    WriteHeader("-1|a|8|4|b|c");
    PollWithRefresh();
    EXPECT_EQ(Texture(), nullptr);
    WriteHeader("0|a|8|4|b|c");
    PollWithRefresh();
    EXPECT_EQ(TextureSize(), (std::pair{8u, 4u}));
}

// The size reported is that of the texture drawn: a header's new size waits for the refresh that
// makes the texture, and the size stays when the texture goes.
TEST_F(SharedTexCaptureTest, FrameSizeIsTheSizeOfTheTextureShown) {
    WriteHeader("1|a|64|32|b|c");
    PollWithRefresh();
    EXPECT_EQ(Size(), (std::pair{64.0f, 32.0f}));
    // A new size, a negative size and a header too short to parse are each read without a refresh.
    // None of them may change the size or the texture before a refresh is due.
    for (const char* header : {"2|a|100|50|b|c", "3|a|-4|-2|b|c", "x"}) {
        WriteHeader(header);
        PollWithoutRefresh();
        EXPECT_EQ(Size(), (std::pair{64.0f, 32.0f})) << header;
        EXPECT_EQ(TextureSize(), (std::pair{64u, 32u})) << "the texture waits for the refresh";
    }
    // The last header polled was "x", so the refresh drops the texture while the reported size
    // stays.
    PollWithRefresh();
    EXPECT_EQ(Texture(), nullptr);
    EXPECT_EQ(Size(), (std::pair{64.0f, 32.0f}));
    WriteHeader("3|a|64|32|b|c");  // the same sequence number after a short header
    PollWithRefresh();
    // Sequence 3 was already read in the loop, so repeating it is not expected to bring the
    // texture back. Only sequence 4, at its refresh, does.
    EXPECT_EQ(Texture(), nullptr);
    WriteHeader("4|a|100|50|b|c");
    PollWithoutRefresh();
    EXPECT_EQ(Size(), (std::pair{64.0f, 32.0f}));
    PollWithRefresh();
    EXPECT_EQ(TextureSize(), (std::pair{100u, 50u}));
    EXPECT_EQ(Size(), (std::pair{100.0f, 50.0f}));
}

TEST_F(SharedTexCaptureTest, ShortHeaderReadInTheDroppingRefreshKeepsTheOldSize) {
    WriteHeader("1|a|64|32|b|c");
    PollWithRefresh();
    WriteHeader("");
    PollWithRefresh();
    EXPECT_EQ(Texture(), nullptr);
    EXPECT_EQ(Size(), (std::pair{64.0f, 32.0f}));
}

// The writer's sequence is unchanged, yet the refresh is expected to copy the rewritten pixels, so
// the copy does not depend on a new sequence number.
TEST_F(SharedTexCaptureTest, RefreshTakesCurrentPixelsUnderAnUnchangedSequence) {
    WriteFrame(8, 4, 1);
    PollWithRefresh();
    const std::int32_t sequence = writer.LastSequence();
    RewritePixels(8, 4, 9);
    PollWithRefresh();
    EXPECT_EQ(Texture()->Pixels(), Pattern(8, 4, 9));
    EXPECT_EQ(writer.LastSequence(), sequence);
}

// Only the first SetChannel takes effect. An empty channel makes no graphics calls and writes no
// log line.
TEST_F(SharedTexCaptureTest, ChannelIsSetOnceAndAnEmptyChannelOpensNothing) {
    SharedTexCapture fresh;
    fresh.SetChannel(String());
    EXPECT_TRUE(fresh.Channel() == nullptr);
    fresh.Poll(0.0f);
    EXPECT_TRUE(host.graphics.calls.empty());
    EXPECT_TRUE(log.lines.empty());
    fresh.SetChannel(String(L"first"));
    fresh.SetChannel(String(L"second"));
    EXPECT_STREQ(fresh.Channel().Array(), L"first");
}

// A failed texture creation leaves nothing shown and is expected to be made again only at the next
// refresh that is due.
TEST_F(SharedTexCaptureTest, MakeTextureFailureLeavesNoTextureUntilALaterRefresh) {
    WriteFrame(8, 4);
    host.graphics.texture_makes = false;
    PollWithRefresh();
    EXPECT_EQ(Texture(), nullptr);
    host.graphics.texture_makes = true;
    PollWithRefresh();
    EXPECT_NE(Texture(), nullptr);
}

// On Windows the end-to-end run has a companion process write through a real section.
#ifndef _WIN32
TEST_F(SharedTexCaptureTest, WriterInAnotherProcessReachesTheReader) {
    // The child ends with _exit, so it skips atexit handlers and static destructors and does not
    // run the test framework's exit processing a second time.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        writer::FrameWriter own_writer;
        std::string error;
        const auto pixels = Pattern(320, 240, 3);
        const bool written = own_writer.Open(channel.CreateUTF8String(), error) &&
                             own_writer.WriteFrame(320, 240, pixels.data(), error);
        ::_exit(written ? 0 : 1);
    }
    int status = 0;
    // Exit status 0 means both Open and WriteFrame succeeded in the child, so the frame is in the
    // block before the parent polls.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    PollWithRefresh();
    ASSERT_EQ(TextureSize(), (std::pair{320u, 240u}));
    EXPECT_EQ(Texture()->Pixels(), Pattern(320, 240, 3));
}
#endif

// remade is true when the texture id after the second poll differs from the first one's id.
struct IntervalCase : testing_support::LabelledCase {
    std::uint32_t interval;        // given to SetRefreshInterval
    std::uint32_t advance;         // ms between the first refresh and the next poll
    bool new_frame;                // a new sequence number, or the pixels rewritten under the old one
    bool remade;
};

class RefreshIntervalTest : public ReaderFixture, public ::testing::WithParamInterface<IntervalCase> {};

// Once a second from whatever the pixels hold, or, following a live companion, as often as the
// interval allows but only for a new frame.
TEST_P(RefreshIntervalTest, RemakesTheTextureWhenDueAndWanted) {
    // The cases show how the interval is read: 0 acts as 1, so an advance of 2 refreshes, and 5000
    // acts as 1000, so 1001 refreshes. At 1000, even an unchanged frame is remade, while at 33
    // only a new sequence is.
    reader.SetRefreshInterval(GetParam().interval);
    WriteFrame(8, 4, 1);
    reader.Poll(0.0f);
    ASSERT_NE(Texture(), nullptr);
    const int first = Texture()->Id();
    if (GetParam().new_frame) {
        WriteFrame(8, 4, 2);
    } else {
        RewritePixels(8, 4, 2);
    }
    clock.Advance(GetParam().advance);
    reader.Poll(0.0f);
    ASSERT_NE(Texture(), nullptr);
    EXPECT_EQ(Texture()->Id() != first, GetParam().remade);
    EXPECT_EQ(Texture()->Pixels(), Pattern(8, 4, GetParam().remade ? 2 : 1));
}

INSTANTIATE_TEST_SUITE_P(
    Intervals, RefreshIntervalTest,
    ::testing::Values(IntervalCase{"DefaultRemakesAnUnchangedFrameAfterASecond", 1000, 1001, false, true},
                      IntervalCase{"DefaultWaitsTheSecondForANewFrame", 1000, 1000, true, false},
                      IntervalCase{"LiveRemakesANewFrame", 33, 34, true, true},
                      IntervalCase{"LiveKeepsAnUnchangedFrame", 33, 34, false, false},
                      IntervalCase{"LiveWaitsItsInterval", 33, 33, true, false},
                      IntervalCase{"ZeroReadsAsOneMillisecond", 0, 2, true, true},
                      IntervalCase{"AboveASecondReadsAsASecond", 5000, 1001, false, true}),
    testing_support::CaseLabel());

// A '|' is refused because it separates header fields. Three fields of 400 characters make a
// header longer than 1023 characters; the && accepts a refusal from either SetTextFields or
// WriteFrame.
TEST(FrameWriterTest, RefusesFramesAndFieldsBeyondTheLimits) {
    writer::FrameWriter writer;
    std::string error;
    ASSERT_TRUE(writer.Open(testing_support::UniqueChannel().CreateUTF8String(), error)) << error;
    const std::vector<std::uint8_t> pixels(8, 0);
    EXPECT_FALSE(writer.WriteFrame(2048, 1024, pixels.data(), error));
    EXPECT_NE(error.find("larger than the block"), std::string::npos) << error;
    EXPECT_FALSE(writer.WriteFrame(0, 1, pixels.data(), error));
    EXPECT_FALSE(writer.SetTextFields({"a|b", "c", "d"}, error));
    EXPECT_NE(error.find("'|'"), std::string::npos) << error;
    EXPECT_FALSE(writer.SetTextFields({"", "c", "d"}, error));
    EXPECT_FALSE(writer.SetTextFields({std::string(400, 'x'), std::string(400, 'y'), std::string(400, 'z')}, error) &&
                 writer.WriteFrame(1, 1, pixels.data(), error));
    EXPECT_NE(error.find("longer than 1023"), std::string::npos) << error;
    EXPECT_EQ(writer.LastSequence(), -1) << "nothing was written";
}

// The first writer's two frames take sequences 0 and 1. The second writer on the same channel
// continues from the block and writes 2.
TEST(FrameWriterTest, ARestartedWriterContinuesTheSequence) {
    const String channel = testing_support::UniqueChannel();
    std::string error;
    writer::FrameWriter first;
    ASSERT_TRUE(first.Open(channel.CreateUTF8String(), error)) << error;
    const std::vector<std::uint8_t> pixels(4, 0);
    ASSERT_TRUE(first.WriteFrame(1, 1, pixels.data(), error));
    ASSERT_TRUE(first.WriteFrame(1, 1, pixels.data(), error));
    writer::FrameWriter second;
    ASSERT_TRUE(second.Open(channel.CreateUTF8String(), error)) << error;
    ASSERT_TRUE(second.WriteFrame(1, 1, pixels.data(), error));
    EXPECT_EQ(second.LastSequence(), 2);
}

}  // namespace
