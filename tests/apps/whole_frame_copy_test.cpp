// The inspector's copy of a whole frame: the header, the pixels unless the writer marks the frame
// as being written, the header again; tried again while the frame is marked or changed under the
// copy. Writes between the steps come from the copy's own hooks, so every interleaving is exact.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "apps/common/block_peek.h"
#include "contract/block_layout.h"
#include "contract/block_name.h"
#include "tests/support/case_label.h"
#include "writer/frame_writer.h"

namespace {

using Result = apps::FrameCopy::Result;

constexpr std::uint8_t kRed = 0xFF;
constexpr std::uint8_t kBlue = 0x00;  // the red byte of a blue frame

enum class Write {
    kWhole,         // red pixels of frame 1 and its whole header
    kWholeToday,    // red pixels of frame 1 and the header of a writer that does not mark
    kMarked,        // the marked form of frame 1's header
    kNextWhole,     // blue pixels of frame 2 and its whole header
    kNextMarked,    // the mark over frame 1, then blue pixels of frame 2 (no header yet)
    kNextToday,     // blue pixels of frame 2 and its header of today
    kTooLarge,      // a header naming a frame larger than the block
};

struct CopyCase : testing_support::LabelledCase {
    Write first;
    std::map<int, Write> before_try;    // by try number
    std::map<int, Write> after_pixels;  // by try number
    int tries;
    Result result;
    int tries_made, marked, torn;
    std::uint8_t red;        // of the pixels copied (for kWhole and kMaybeTorn)
    std::int32_t sequence;   // of the header given (for kWhole)
};

class WholeFrameCopyTest : public ::testing::TestWithParam<CopyCase> {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(writer_.Open(channel_, error)) << error;
    }

    void Do(Write write) {
        std::string error;
        const auto frame = [&](std::uint8_t red) {
            const std::vector<std::uint8_t> pixels{red, 0, static_cast<std::uint8_t>(0xFF - red), 255,
                                                   red, 0, static_cast<std::uint8_t>(0xFF - red), 255};
            ASSERT_TRUE(writer_.WriteFrame(2, 1, pixels.data(), error)) << error;
        };
        const auto header = [&](const std::string& text) { ASSERT_TRUE(writer_.WriteRawHeader(text, error)) << error; };
        switch (write) {
            case Write::kWhole: frame(kRed); header(kFrame1); break;
            case Write::kWholeToday: frame(kRed); header("1|quillet|2|1|rgba|frame"); break;
            case Write::kMarked: header(kFrame1Marked); break;
            case Write::kNextWhole: frame(kBlue); header("2|quillet|2|1|rgba|frame|writing=0|written=2000"); break;
            case Write::kNextMarked: frame(kBlue); header(kFrame1Marked); break;
            case Write::kNextToday: frame(kBlue); header("2|quillet|2|1|rgba|frame"); break;
            case Write::kTooLarge: header("3|quillet|4096|4096|rgba|frame|writing=0|written=3000"); break;
        }
    }

    static constexpr const char* kFrame1 = "1|quillet|2|1|rgba|frame|writing=0|written=1000";
    static constexpr const char* kFrame1Marked = "1|quillet|2|1|rgba|frame|writing=1|written=1000";
    const std::string channel_ = "{whole-copy-" + std::to_string(::getpid()) + "-" +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name() + "}";
    writer::FrameWriter writer_;
};

TEST_P(WholeFrameCopyTest, CopiesAWholeFrameOrSaysItMayBeTorn) {
    const CopyCase& c = GetParam();
    Do(c.first);
    apps::BlockPeek block;
    std::string error;
    ASSERT_EQ(block.Open(contract::SystemBlockName(channel_), error), apps::BlockPeek::Opened::kYes) << error;
    apps::FrameCopyOptions options;
    options.tries = c.tries;
    options.gap = std::chrono::milliseconds(0);
    options.before_try = [&](int attempt) {
        if (const auto found = c.before_try.find(attempt); found != c.before_try.end()) Do(found->second);
    };
    options.after_pixels = [&](int attempt) {
        if (const auto found = c.after_pixels.find(attempt); found != c.after_pixels.end()) Do(found->second);
    };
    char buffer[contract::kHeaderSize];
    contract::FrameHeader header;
    const apps::FrameCopy copy = apps::CopyWholeFrame(block, options, buffer, header);
    EXPECT_EQ(copy.result, c.result);
    EXPECT_EQ(copy.tries, c.tries_made);
    EXPECT_EQ(copy.marked, c.marked);
    EXPECT_EQ(copy.torn, c.torn);
    if (c.result != Result::kWhole && c.result != Result::kMaybeTorn) return;
    ASSERT_EQ(copy.width, 2);
    ASSERT_EQ(copy.height, 1);
    ASSERT_EQ(copy.pixels.size(), 8u);
    EXPECT_EQ(copy.pixels[0], c.red);
    EXPECT_EQ(copy.pixels[4], c.red);
    if (c.result == Result::kWhole) {
        EXPECT_EQ(header.sequence, c.sequence) << "the header given is the frame copied";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Interleavings, WholeFrameCopyTest,
    ::testing::Values(
        CopyCase{"WholeAtOnce", Write::kWhole, {}, {}, 10, Result::kWhole, 1, 0, 0, kRed, 1},
        CopyCase{"TodaysWriterWholeAtOnce", Write::kWholeToday, {}, {}, 10, Result::kWhole, 1, 0, 0, kRed, 1},
        CopyCase{"NextFrameDuringTheCopy", Write::kWhole, {}, {{1, Write::kNextWhole}}, 10, Result::kWhole, 2, 0, 1,
                 kBlue, 2},
        CopyCase{"TodaysWriterNextFrameDuringTheCopy", Write::kWholeToday, {}, {{1, Write::kNextToday}}, 10,
                 Result::kWhole, 2, 0, 1, kBlue, 2},
        CopyCase{"MarkedDuringTheCopy", Write::kWhole, {{2, Write::kWhole}}, {{1, Write::kMarked}}, 10, Result::kWhole,
                 2, 0, 1, kRed, 1},
        CopyCase{"MarkedThenWhole", Write::kWhole, {{1, Write::kNextMarked}, {3, Write::kNextWhole}}, {}, 10,
                 Result::kWhole, 3, 2, 0, kBlue, 2},
        CopyCase{"AlwaysMarkedSavesTheLastTry", Write::kWhole, {{1, Write::kNextMarked}}, {}, 3, Result::kMaybeTorn, 3,
                 2, 0, kBlue, 0},
        CopyCase{"ChangedUnderEveryCopy", Write::kWhole, {},
                 {{1, Write::kNextWhole}, {2, Write::kWhole}, {3, Write::kNextWhole}}, 3, Result::kMaybeTorn, 3, 0, 3,
                 kRed, 0},
        CopyCase{"NoTryAskedStillMakesOne", Write::kWhole, {}, {}, 0, Result::kWhole, 1, 0, 0, kRed, 1},
        CopyCase{"OneTry", Write::kWhole, {}, {{1, Write::kNextWhole}}, 1, Result::kMaybeTorn, 1, 0, 1, kRed, 0},
        CopyCase{"NoFrameThatFits", Write::kTooLarge, {}, {}, 10, Result::kNoFrame, 1, 0, 0, 0, 0}),
    testing_support::CaseLabel());

}  // namespace
