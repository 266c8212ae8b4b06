// The writer core's order of writes, seen between its steps through the step observer: the mark,
// the pixels, the stamped header; and what it marks before its first frame in a block.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "contract/block_layout.h"
#include "contract/block_name.h"
#include "contract/frame_adoption.h"
#include "contract/header_grammar.h"
#include "contract/writer_mark.h"
#include "platform/process_id.h"
#include "platform/shared_block.h"
#include "tests/support/case_label.h"
#include "tests/support/contract_cases.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_stamp_clock.h"
#ifndef _WIN32
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "tests/support/name_tampering.h"
#include "tests/support/small_shared_memory.h"
#endif
#include "writer/frame_writer.h"
#include "writer/write_steps.h"

namespace {

// The process id, the steady clock read once per process and a counter that rises with each call
// make every channel name new, within a run and across runs on the same machine, so no test opens
// a block another left behind.
std::string UniqueChannel() {
    static std::atomic<int> counter{0};
    static const auto started = std::chrono::steady_clock::now().time_since_epoch().count();
    return "{writer-" + std::to_string(platform::CurrentProcessId()) + "-" + std::to_string(started) + "-" +
           std::to_string(counter++) + "}";
}

// The text fields that the expected headers carry for a writer whose fields were never set.
const std::vector<std::string> kDefaults(std::begin(contract::kDefaultTextFields),
                                         std::end(contract::kDefaultTextFields));

// A look into a channel's block beside the writer's own.
class Block {
public:
    // A failure to open is only an EXPECT, so the test goes on; each later Access then stops at
    // its ASSERT_TRUE(opened_), and Header() and RowStarts() come back empty.
    explicit Block(const std::string& channel) {
        std::string error;
        opened_ = platform::SharedBlock::Open(contract::SystemBlockName(channel), contract::kBlockSize, block_,
                                              error) == platform::BlockOpen::kOpened;
        EXPECT_TRUE(opened_) << error;
    }

    // The header's text up to its NUL ("<no NUL>" without one).
    std::string Header() {
        std::string text;
        Access([&](std::uint8_t* view) {
            const auto* begin = reinterpret_cast<const char*>(view);
            // The search stops at kHeaderSize, so a header with no NUL never reads past the
            // header's bytes.
            const void* end = std::memchr(begin, '\0', contract::kHeaderSize);
            text = end ? std::string(begin, static_cast<const char*>(end)) : "<no NUL>";
        });
        return text;
    }
    void PlantHeader(const std::string& text) {
        Access([&](std::uint8_t* view) {
            // The NUL is copied too (size + 1 bytes), so the text must be shorter than
            // kHeaderSize; a failed ASSERT ends only the lambda and leaves the block as it was.
            ASSERT_LT(text.size(), contract::kHeaderSize);
            std::memcpy(view, text.c_str(), text.size() + 1);
        });
    }
    // The first byte of each of the first `rows` rows of `width` pixels.
    std::vector<std::uint8_t> RowStarts(std::uint32_t width, std::uint32_t rows) {
        std::vector<std::uint8_t> starts;
        Access([&](std::uint8_t* view) {
            for (std::uint32_t y = 0; y < rows; ++y) {
                // Row y starts y * width * 4 bytes past kPixelOffset; for width 3, row 2's first
                // byte is at kPixelOffset + 24.
                starts.push_back(view[contract::kPixelOffset + std::size_t{y} * width * 4]);
            }
        });
        return starts;
    }

private:
    // Brackets the body with BeginAccess and EndAccess, as the writer's own WriteInAccess does,
    // and fails the test when EndAccess reports a fault.
    template <typename Body>
    void Access(Body&& body) {
        ASSERT_TRUE(opened_);
        std::string error;
        std::uint8_t* view = block_.MapWritableView(contract::kBlockSize, error);
        ASSERT_NE(view, nullptr) << error;
        block_.BeginAccess();
        body(view);
        ASSERT_TRUE(block_.EndAccess());
    }

    platform::SharedBlock block_;
    bool opened_ = false;
};

// Every byte is the same, so each row starts with value whichever order the rows were stored in.
std::vector<std::uint8_t> Solid(std::uint32_t width, std::uint32_t height, std::uint8_t value) {
    return std::vector<std::uint8_t>(std::size_t{width} * height * 4, value);
}

// What the block held at each step of a write.
struct Seen {
    writer::WriteStep step;
    std::string header;
    std::vector<std::uint8_t> row_starts;
};

// The observer's context: where to look, how many rows to sample and the clock to move; seen gets
// one entry per step, in the order the writer reached them.
struct Watch {
    Block* block;
    std::uint32_t width;
    std::uint32_t height;
    testing_support::FakeStampClock* clock;
    std::vector<Seen> seen;

    static void Observe(writer::WriteStep step, void* context) {
        auto& watch = *static_cast<Watch*>(context);
        // Reached is called inside the writer's access, so each entry shows the block between two
        // steps. After kPixels the clock jumps from the fixture's 5e9 to 7e9, so a header stamped
        // 7e9 shows the stamp was read after the pixels were in.
        watch.seen.push_back({step, watch.block->Header(), watch.block->RowStarts(watch.width, watch.height)});
        // The stamp read after the pixels is the one the header carries.
        if (step == writer::WriteStep::kPixels) watch.clock->Set(7'000'000'000);
    }
};

class WriterFixture : public ::testing::Test {
protected:
    void Open() {
        std::string error;
        ASSERT_TRUE(writer.Open(channel, error)) << error;
    }
    void Write(std::uint32_t width, std::uint32_t height, std::uint8_t value,
               std::optional<std::int64_t> captured_ns = {}) {
        std::string error;
        const auto pixels = Solid(width, height, value);
        ASSERT_TRUE(writer.WriteFrame(width, height, pixels.data(), error, captured_ns)) << error;
    }

    // 5e9 ns is the write stamp every expected header carries unless a test moves the clock.
    testing_support::FakeStampClock clock{5'000'000'000};
    std::string channel = UniqueChannel();
    writer::FrameWriter writer;
};

TEST_F(WriterFixture, MarksThenWritesThePixelsThenTheStampedHeader) {
    Open();
    Write(3, 4, 0x11);
    Block block(channel);
    const std::string first = block.Header();
    // On a fresh channel the first frame is numbered 0 and carries a write stamp but no capture
    // stamp.
    ASSERT_EQ(first, contract::FormatMarkedHeader(0, 3, 4, kDefaults, contract::FrameState::kWhole, {5'000'000'000, {}}));

    Watch watch{&block, 3, 4, &clock, {}};
    writer.ObserveSteps(&Watch::Observe, &watch);
    Write(3, 4, 0x22, 6'000'000'000);
    writer.ObserveSteps(nullptr, nullptr);

    // After its first frame the writer marks its own last header; ASSERT_NE makes sure the marked
    // form differs, or the steps below could not tell the mark from the header.
    const std::string marked = contract::MarkedFormOf(first);
    ASSERT_NE(marked, first);
    // Sequence 1, stamped 7e9 by the jump at kPixels, and carrying the 6e9 capture time passed in.
    const std::string second =
        contract::FormatMarkedHeader(1, 3, 4, kDefaults, contract::FrameState::kWhole, {7'000'000'000, 6'000'000'000});
    using Step = writer::WriteStep;
    const std::vector<std::uint8_t> old_rows{0x11, 0x11, 0x11, 0x11};
    // Height 4 splits at 4 / 2 = 2: at kHalfPixels rows 0 and 1 hold the new 0x22 and rows 2 and 3
    // still hold the old 0x11.
    const std::vector<std::uint8_t> half_rows{0x22, 0x22, 0x11, 0x11};
    const std::vector<std::uint8_t> new_rows{0x22, 0x22, 0x22, 0x22};
    // Through the first three steps the header stays marked, so a reader never finds the new
    // header over pixels still being copied.
    ASSERT_EQ(watch.seen.size(), 4u);
    EXPECT_EQ(watch.seen[0].step, Step::kMarked);
    EXPECT_EQ(watch.seen[0].header, marked);
    EXPECT_EQ(watch.seen[0].row_starts, old_rows);
    EXPECT_EQ(watch.seen[1].step, Step::kHalfPixels);
    EXPECT_EQ(watch.seen[1].header, marked);
    EXPECT_EQ(watch.seen[1].row_starts, half_rows);
    EXPECT_EQ(watch.seen[2].step, Step::kPixels);
    EXPECT_EQ(watch.seen[2].header, marked);
    EXPECT_EQ(watch.seen[2].row_starts, new_rows);
    EXPECT_EQ(watch.seen[3].step, Step::kHeader);
    EXPECT_EQ(watch.seen[3].header, second);
    EXPECT_EQ(block.Header(), second);
}

TEST_F(WriterFixture, AnObserverSetBeforeOpeningSeesTheWrites) {
    std::vector<writer::WriteStep> steps;
    // Set before Open, the observer is still called for the writes after it.
    writer.ObserveSteps([](writer::WriteStep step, void* context) {
        static_cast<std::vector<writer::WriteStep>*>(context)->push_back(step);
    }, &steps);
    Open();
    Write(1, 1, 0x33);
    using Step = writer::WriteStep;
    EXPECT_EQ(steps, (std::vector<Step>{Step::kMarked, Step::kHalfPixels, Step::kPixels, Step::kHeader}));
    steps.clear();
    writer.ObserveSteps(nullptr, nullptr);
    Write(1, 1, 0x34);
    EXPECT_TRUE(steps.empty()) << "a null observer stops the calls";
}

TEST_F(WriterFixture, ACaptureTimeGoesWithItsOwnFrameOnly) {
    Open();
    Block block(channel);
    // Frame 0 with capture time 4e9; the header carries it, read back through the reader's
    // parsing.
    Write(2, 2, 1, 4'000'000'000);
    EXPECT_EQ(contract::ReadWriterMark(contract::ParseFrameHeader((block.Header() + '\0').c_str())).captured_ns,
              4'000'000'000);
    // No capture time given: none is carried over from frame 0.
    Write(2, 2, 2);
    EXPECT_EQ(block.Header(),
              contract::FormatMarkedHeader(1, 2, 2, kDefaults, contract::FrameState::kWhole, {5'000'000'000, {}}));
    Write(2, 2, 3, -1);
    EXPECT_EQ(block.Header(),
              contract::FormatMarkedHeader(2, 2, 2, kDefaults, contract::FrameState::kWhole, {5'000'000'000, {}}))
        << "a negative capture time gives no stamp";
    // Zero is kept, since only negative times are dropped.
    Write(2, 2, 4, 0);
    EXPECT_EQ(block.Header(),
              contract::FormatMarkedHeader(3, 2, 2, kDefaults, contract::FrameState::kWhole, {5'000'000'000, 0}));
}

// --- the first frame in a block: marks.json "found" -----------------------------------------

class FirstFrameTest : public testing_support::ContractCaseTest {};

// A writer opens a block another writer has written into, so its first mark comes from the header
// it finds there. Each "found" row of marks.json gives that header and, when the row has one, the
// expected mark.
TEST_P(FirstFrameTest, MarksTheHeaderItFindsOrNothing) {
    const std::string channel = UniqueChannel();
    testing_support::FakeStampClock clock{9'000'000'000};
    std::string error;
    writer::FrameWriter holder;  // makes the block, as the writer before did
    ASSERT_TRUE(holder.Open(channel, error)) << error;
    Block block(channel);
    const std::string found = Text("found");
    // Planted after holder opened it, so the second writer's Open reads this header to continue
    // its numbering.
    block.PlantHeader(found);

    writer::FrameWriter writer;
    ASSERT_TRUE(writer.Open(channel, error)) << error;
    std::vector<std::string> headers;
    struct Look {
        Block* block;
        std::vector<std::string>* headers;
    } look{&block, &headers};
    writer.ObserveSteps([](writer::WriteStep step, void* context) {
        auto& seen = *static_cast<Look*>(context);
        if (step == writer::WriteStep::kMarked) seen.headers->push_back(seen.block->Header());
    }, &look);
    const auto pixels = Solid(2, 1, 0x44);
    ASSERT_TRUE(writer.WriteFrame(2, 1, pixels.data(), error)) << error;

    ASSERT_EQ(headers.size(), 1u);
    // A row without "mark" expects no mark to be written, so the header seen at kMarked is the
    // planted text unchanged.
    EXPECT_EQ(headers[0], Row().contains("mark") ? Text("mark") : found);
    // The numbering goes on from the header found.
    std::vector<char> found_bytes(contract::kHeaderSize, '\0');
    found.copy(found_bytes.data(), found.size());
    const std::int32_t next =
        contract::NextSequence(contract::ContinuedSequence(contract::ParseFrameHeader(found_bytes.data()), -1));
    EXPECT_EQ(block.Header(),
              contract::FormatMarkedHeader(next, 2, 1, kDefaults, contract::FrameState::kWhole, {9'000'000'000, {}}));
}

INSTANTIATE_TEST_SUITE_P(Cases, FirstFrameTest,
                         ::testing::ValuesIn(testing_support::ContractCases("marks.json", "found")),
                         testing_support::ContractCaseName{});

TEST_F(WriterFixture, AfterItsFirstFrameAWriterMarksItsOwnLastHeaderWhateverTheBlockHolds) {
    Open();
    Write(2, 2, 1);
    const std::string own = Block(channel).Header();
    std::string error;
    // WriteRawHeader puts a foreign header in the block but does not make it the writer's last
    // header, so the next mark is of own, frame 0's header.
    ASSERT_TRUE(writer.WriteRawHeader("40|quillet|8|8|rgba|frame|writing=0|written=1", error)) << error;
    Block block(channel);
    std::vector<std::string> marks;
    struct Look {
        Block* block;
        std::vector<std::string>* marks;
    } look{&block, &marks};
    writer.ObserveSteps([](writer::WriteStep step, void* context) {
        auto& seen = *static_cast<Look*>(context);
        if (step == writer::WriteStep::kMarked) seen.marks->push_back(seen.block->Header());
    }, &look);
    Write(2, 2, 2);
    EXPECT_EQ(marks, std::vector<std::string>{contract::MarkedFormOf(own)});
}

#ifndef _WIN32
// A block of its full size whose pages were never given (made by a writer that only sized it),
// met with shared memory full (a /dev/shm of 4 MiB in a child of its own): the write fails as no
// space, not as a block that shrank.
TEST(WriterNoSpaceTest, AFaultOnAFullSizeBlockIsToldAsNoSpaceNotAsAShrink) {
    const std::string channel = UniqueChannel();
    std::string why;
    // /dev/shm gets half the block's size, so a full-size block cannot have all its pages.
    const auto step = testing_support::RunWithSmallSharedMemory(
        contract::kBlockSize / 2,
        [&] {
            const std::string object_name = contract::SystemBlockName(channel);
            // O_EXCL gives 1 if the name already exists. ftruncate sizes the object to kBlockSize
            // without giving it pages, so the writer's Open finds a block of full size.
            const int fd = ::shm_open(object_name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
            if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(contract::kBlockSize)) != 0) return 1;
            writer::FrameWriter writer;
            std::string error;
            if (!writer.Open(channel, error)) return 2;
            const std::uint32_t side = 1400;  // 7.8 MB of pixels: more than there is room for
            const std::vector<std::uint8_t> pixels(std::size_t{side} * side * 4, 0x55);
            // Copying the rows runs out of pages, and the writer must fail; its message tells the
            // no-space reading from the shrink reading.
            if (writer.WriteFrame(side, side, pixels.data(), error)) return 3;
            if (error.find("no space left for the frame block (shared memory is full)") == std::string::npos) {
                return error.find("shrank") != std::string::npos ? 4 : 5;
            }
            return 0;
        },
        why);
    // Skipped when not root or when no mount namespace can be made; why says which.
    if (!step) GTEST_SKIP() << why;
    EXPECT_EQ(*step, 0) << "1 no block planted, 2 not opened, 3 written, 4 told as a shrink, 5 not told as no space";
}

// A block made anew under the name (the old one removed) is a block the writer has written nothing
// into: its first frame there marks the header found there, not the writer's own last one.
TEST_F(WriterFixture, AfterTheNameLedElsewhereTheFirstFrameMarksTheHeaderFoundThere) {
    testing_support::FakeClock tick;
    Open();
    Write(2, 2, 1);
    const std::string object_name = contract::SystemBlockName(channel);
    // With the name cleared, fresh makes a new block under it while the writer still holds the old
    // one.
    testing_support::ClearName(object_name);
    Block fresh(channel);
    fresh.PlantHeader("5|quillet|64|36|rgba|frame");
    std::vector<std::string> marks;
    struct Look {
        Block* block;
        std::vector<std::string>* marks;
    } look{&fresh, &marks};
    writer.ObserveSteps([](writer::WriteStep step, void* context) {
        auto& seen = *static_cast<Look*>(context);
        if (step == writer::WriteStep::kMarked) seen.marks->push_back(seen.block->Header());
    }, &look);
    // The writer checks its name only once kNameCheckIntervalMs has passed since the last check,
    // so the tick is moved just past it before the write.
    tick.Advance(writer::FrameWriter::kNameCheckIntervalMs + 1);
    Write(2, 2, 2);
    // Its first frame in the new block marks the planted header, not its own frame 0. Numbering
    // goes on from the larger of 5 and its own 0, giving 6.
    EXPECT_EQ(marks, std::vector<std::string>{"5|quillet|64|36|rgba|frame|writing=1"});
    EXPECT_EQ(fresh.Header(),
              contract::FormatMarkedHeader(6, 2, 2, kDefaults, contract::FrameState::kWhole, {5'000'000'000, {}}));
    // Cleared again so that the block the test made does not outlive the test.
    testing_support::ClearName(object_name);
}
#endif

// --- the caller's text fields ---------------------------------------------------------------

struct TextFieldsCase : testing_support::LabelledCase {
    std::vector<std::string> fields;
    bool taken;
};

class TextFieldsTest : public WriterFixture, public ::testing::WithParamInterface<TextFieldsCase> {};

TEST_P(TextFieldsTest, TakesThreeToTenFieldsThatAreNoMarkNorStamp) {
    Open();
    Write(1, 1, 1);
    Block block(channel);
    std::string error;
    // A refused set leaves the fields as they were, so the next header still carries the defaults.
    EXPECT_EQ(writer.SetTextFields(GetParam().fields, error), GetParam().taken) << error;
    Write(1, 1, 2, 3);
    const std::vector<std::string>& expected_fields = GetParam().taken ? GetParam().fields : kDefaults;
    const std::string header = block.Header();
    EXPECT_EQ(header, contract::FormatMarkedHeader(1, 1, 1, expected_fields, contract::FrameState::kWhole,
                                                   {5'000'000'000, 3}));
    // The caller's fields beyond three go after the stamps, where no reader looks for one.
    const contract::WriterMark mark = contract::ReadWriterMark(contract::ParseFrameHeader((header + '\0').c_str()));
    // Whatever fields were set, the mark and both stamps are read back where a reader looks for
    // them.
    EXPECT_EQ(mark.kind, contract::WriterKind::kMarking);
    EXPECT_EQ(mark.state, contract::FrameState::kWhole);
    EXPECT_EQ(mark.written_ns, 5'000'000'000);
    EXPECT_EQ(mark.captured_ns, 3);
    if (!GetParam().taken) {
        EXPECT_FALSE(error.empty());
    }
}

// Three and ten fields are the limits taken. Prefixes are matched as written, so "Writing=0" with
// its capital and "capture", short of the capture stamp's prefix, are both taken.
INSTANTIATE_TEST_SUITE_P(
    Fields, TextFieldsTest,
    ::testing::Values(
        TextFieldsCase{{"Three"}, {"q", "r", "f"}, true},
        TextFieldsCase{{"Ten"}, {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}, true},
        TextFieldsCase{{"Eleven"}, {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k"}, false},
        TextFieldsCase{{"Two"}, {"a", "b"}, false},
        TextFieldsCase{{"AMark"}, {"quillet", "rgba", "frame", "writing=0"}, false},
        TextFieldsCase{{"AWriteStamp"}, {"quillet", "rgba", "frame", "written=5"}, false},
        TextFieldsCase{{"ACaptureStamp"}, {"quillet", "rgba", "frame", "captured=5"}, false},
        TextFieldsCase{{"AMarkAmongTheFirstThree"}, {"writing=1", "rgba", "frame"}, false},
        TextFieldsCase{{"OtherCaseIsNoMark"}, {"quillet", "rgba", "frame", "Writing=0", "capture"}, true},
        TextFieldsCase{{"ASeparator"}, {"quillet", "a|b", "frame"}, false}),
    testing_support::CaseLabel());

TEST_F(WriterFixture, AHeaderTooLongWithTheLongestStampIsRefusedBeforeAnythingIsWritten) {
    Open();
    Write(1, 1, 1);
    Block block(channel);
    const std::string before = block.Header();
    // With a ten-digit write stamp the header would fit; with the nineteen digits a stamp may
    // have, it would not, so the frame is refused whatever the clock says.
    const std::string longest =
        contract::FormatMarkedHeader(1, 1, 1, kDefaults, contract::FrameState::kWhole,
                                     {std::numeric_limits<std::int64_t>::max(), {}});
    // The filler is sized from the longest-stamp header so that, added as a fourth field, it takes
    // that header past kHeaderSize - 1 bytes. With the fixture's ten-digit stamp, nine digits
    // shorter, the header would fit.
    const std::size_t filler = contract::kHeaderSize - longest.size() - 1 + 5;
    std::string error;
    ASSERT_TRUE(writer.SetTextFields({"quillet", "rgba", "frame", std::string(filler, 'x')}, error)) << error;
    const auto pixels = Solid(1, 1, 2);
    // The length check at the largest sequence and stamp comes before the block is touched, so the
    // frame is refused there.
    EXPECT_FALSE(writer.WriteFrame(1, 1, pixels.data(), error));
    EXPECT_NE(error.find("longer than 1023"), std::string::npos) << error;
    EXPECT_EQ(block.Header(), before) << "not even the mark";
    EXPECT_EQ(block.RowStarts(1, 1), std::vector<std::uint8_t>{1});
    // The refused frame takes no number: the last one is still frame 0's.
    EXPECT_EQ(writer.LastSequence(), 0);
}

}  // namespace
