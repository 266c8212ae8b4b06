// libquillet-writer through its C interface, read back by the plug-in's reader.
#include "quillet/writer.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "contract/block_layout.h"
#include "contract/block_name.h"
#include "reader/shared_tex_capture.h"
#include "platform/shared_objects.h"
#include "tests/support/capturing_log.h"
#include "tests/support/case_label.h"
#include "tests/support/contract_cases.h"
#include "tests/support/fake_clock.h"
#include "tests/support/recording_host.h"
#include "tests/support/small_shared_memory.h"

namespace {

using Writer = std::unique_ptr<quillet_writer, decltype(&quillet_writer_close)>;

// The process id and a counter keep channels distinct between tests in one process and between
// processes running at the same time.
std::string UniqueChannel() {
    static std::atomic<int> counter{0};
    return "{c-writer-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "}";
}

// The block counts as existing when its shared-memory object shows as a file at the platform's
// path.
bool BlockExists(const std::string& channel) {
    return std::filesystem::exists(platform::SharedObjectPath(contract::SystemBlockName(channel)));
}

// A top-row-first picture whose every byte tells its place, so a wrong row or offset shows.
std::vector<std::uint8_t> Picture(std::uint32_t width, std::uint32_t height, std::size_t stride, std::uint8_t seed = 1) {
    // The buffer ends right after the last row's pixels, with no padding behind it. For width 2,
    // height 2 and stride 8, that is 8 + 8 = 16 bytes. Gap bytes stay 0xEE, and pixel byte x of
    // row y holds (x × 7 + y × 13 + seed) mod 256.
    std::vector<std::uint8_t> pixels(stride * (height - 1) + std::size_t{width} * 4, 0xEE);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::size_t x = 0; x < std::size_t{width} * 4; ++x) {
            pixels[y * stride + x] = static_cast<std::uint8_t>(x * 7 + y * 13 + seed);
        }
    }
    return pixels;
}

// The rows of `picture` without padding, top row first.
std::vector<std::uint8_t> Packed(const std::vector<std::uint8_t>& picture, std::uint32_t width, std::uint32_t height,
                                 std::size_t stride, bool bottom_first = false) {
    // When bottom_first is set, rows are taken from the last to the first, which turns a picture's
    // row order around.
    std::vector<std::uint8_t> rows;
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::size_t source = bottom_first ? height - 1 - y : y;
        rows.insert(rows.end(), picture.begin() + static_cast<std::ptrdiff_t>(source * stride),
                    picture.begin() + static_cast<std::ptrdiff_t>(source * stride + std::size_t{width} * 4));
    }
    return rows;
}

class WriterTest : public ::testing::Test {
protected:
    Writer Open(const std::string& name) {
        // Starts at -1, so an open that never sets the code also fails the check. The writer is
        // returned even when null, and callers assert on it.
        int error = -1;
        Writer writer(quillet_writer_open(name.c_str(), &error), quillet_writer_close);
        EXPECT_EQ(error, QUILLET_OK) << quillet_last_error_message();
        return writer;
    }
    // What a source would show after its next refresh: the texture's rows turned upright, as the
    // plain path shows them.
    std::vector<std::uint8_t> Shown() {
        // Moving the fake clock past the refresh interval makes this Poll read the block again
        // instead of keeping the last frame.
        clock.Advance(SharedTexCapture::kRefreshIntervalMs + 1);
        reader.Poll(0.016f);
        const auto* texture = static_cast<testing_support::FakeTexture*>(reader.GetTexture());
        if (!texture) return {};
        // The fake texture keeps the rows as the block stores them, so they are packed in reverse
        // to compare upright.
        return Packed(texture->Pixels(), texture->Width(), texture->Height(), std::size_t{texture->Width()} * 4, true);
    }
    std::pair<float, float> ShownSize() const { return {reader.FrameSize().x, reader.FrameSize().y}; }

    testing_support::RecordingHost host;
    testing_support::CapturingLog log;
    testing_support::FakeClock clock{5000};
    std::string channel = UniqueChannel();
    // Declared last, so it is destroyed before the fakes above it.
    SharedTexCapture reader;
};

struct FrameCase : testing_support::LabelledCase {
    std::uint32_t width;
    std::uint32_t height;
    std::size_t stride;  // 0: rows without gaps
    bool bottom_up;
};

class FrameTableTest : public WriterTest, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(FrameTableTest, ReaderShowsThePictureUpright) {
    const FrameCase& frame = GetParam();
    // The library gets stride 0, meaning packed rows, while Picture needs the real row length to
    // lay out the same bytes.
    const std::size_t stride = frame.stride ? frame.stride : std::size_t{frame.width} * 4;
    const auto picture = Picture(frame.width, frame.height, stride);
    const Writer writer = Open(channel);
    ASSERT_TRUE(writer);
    const int result = frame.bottom_up
                           ? quillet_writer_write_rgba_bottom_up(writer.get(), frame.width, frame.height,
                                                                 picture.data(), frame.stride)
                           : quillet_writer_write_rgba(writer.get(), frame.width, frame.height, picture.data(),
                                                       frame.stride);
    ASSERT_EQ(result, QUILLET_OK) << quillet_last_error_message();
    // The reader is pointed at the channel only after the write, so it opens a block that already
    // holds the frame.
    reader.SetChannel(String(channel.c_str()));
    // A bottom-up write must still show upright. This is why the expected rows are the picture's
    // rows in reverse.
    EXPECT_EQ(Shown(), Packed(picture, frame.width, frame.height, stride, frame.bottom_up));
    EXPECT_EQ(ShownSize(), (std::pair{static_cast<float>(frame.width), static_cast<float>(frame.height)}));
}

// PaddedRows puts 12 gap bytes after each 20-byte row. LargestSingleRow is one row of 2096896
// pixels, 8387584 bytes.
INSTANTIATE_TEST_SUITE_P(Frames, FrameTableTest,
                         ::testing::Values(FrameCase{"OnePixel", 1, 1, 0, false},
                                           FrameCase{"ThreeByTwo", 3, 2, 0, false},
                                           FrameCase{"PaddedRows", 5, 4, 5 * 4 + 12, false},
                                           FrameCase{"FullHd", 1920, 1080, 0, false},
                                           FrameCase{"LargestSingleRow", 2096896, 1, 0, false},
                                           FrameCase{"BottomUp", 3, 2, 0, true},
                                           FrameCase{"BottomUpPadded", 5, 4, 5 * 4 + 12, true}),
                         testing_support::CaseLabel{});

// A writer numbers its frames from the block's last sequence. Three writes make 0, 1 and 2, so a
// new writer starts at 2 and its first write is 3, which the reader takes as newer than what it
// showed.
TEST_F(WriterTest, RestartedWriterContinuesTheSequenceSoTheReaderAdoptsItsFrame) {
    reader.SetChannel(String(channel.c_str()));
    const auto small = Picture(2, 2, 8);
    {
        const Writer first = Open(channel);
        ASSERT_TRUE(first);
        // -1 means no frame has been written to this block yet.
        EXPECT_EQ(quillet_writer_sequence(first.get()), -1);
        for (int i = 0; i < 3; ++i) ASSERT_EQ(quillet_writer_write_rgba(first.get(), 2, 2, small.data(), 0), QUILLET_OK);
        EXPECT_EQ(Shown(), small);
    }
    const Writer second = Open(channel);
    ASSERT_TRUE(second);
    EXPECT_EQ(quillet_writer_sequence(second.get()), 2);
    const auto large = Picture(3, 3, 12, 9);
    ASSERT_EQ(quillet_writer_write_rgba(second.get(), 3, 3, large.data(), 0), QUILLET_OK);
    EXPECT_EQ(quillet_writer_sequence(second.get()), 3);
    EXPECT_EQ(Shown(), large) << "a restart at 0 would look like an old frame to the reader";
}

// The reader polls before any writer exists. After the writer closes, the block remains until the
// reader goes too.
TEST_F(WriterTest, BlockOutlivesTheWriterWhileTheReaderHoldsIt) {
    auto reading = std::make_unique<SharedTexCapture>();
    reading->SetChannel(String(channel.c_str()));
    reading->Poll(0.016f);
    Writer writer = Open(channel);
    const auto picture = Picture(2, 3, 8);
    ASSERT_EQ(quillet_writer_write_rgba(writer.get(), 2, 3, picture.data(), 0), QUILLET_OK);
    writer.reset();
    EXPECT_TRUE(BlockExists(channel)) << "the reader still holds it";
    reading.reset();
    EXPECT_FALSE(BlockExists(channel)) << "the last holder removes the name";
}

TEST_F(WriterTest, WriterThatClosesLastRemovesTheName) {
    // This reader is given the channel but never polls, so it holds nothing. Only the writer and
    // the brief reader open the block.
    reader.SetChannel(String(channel.c_str()));
    Writer writer = Open(channel);
    {
        SharedTexCapture brief;
        brief.SetChannel(String(channel.c_str()));
        brief.Poll(0.016f);
    }
    EXPECT_TRUE(BlockExists(channel)) << "the writer still holds it";
    writer.reset();
    EXPECT_FALSE(BlockExists(channel));
    // A null writer is accepted by close.
    quillet_writer_close(nullptr);
}

// Once the name is removed, the next write after a full second puts a new object under it, and a
// reader opening by name sees the second picture.
TEST_F(WriterTest, RemovedNameIsMadeAgainWithinASecondOfWriting) {
    const Writer writer = Open(channel);
    const auto first = Picture(2, 2, 8);
    ASSERT_EQ(quillet_writer_write_rgba(writer.get(), 2, 2, first.data(), 0), QUILLET_OK);
    ASSERT_EQ(::shm_unlink(contract::SystemBlockName(channel).c_str()), 0);
    // The library checks the name once a second of the system's own clock.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    const auto second = Picture(3, 2, 12, 7);
    ASSERT_EQ(quillet_writer_write_rgba(writer.get(), 3, 2, second.data(), 0), QUILLET_OK);
    ASSERT_TRUE(BlockExists(channel));
    reader.SetChannel(String(channel.c_str()));
    EXPECT_EQ(Shown(), second) << "the reader opens the block by its name";
}

struct BadFrame : testing_support::LabelledCase {
    bool null_writer;
    std::uint32_t width;
    std::uint32_t height;
    bool null_pixels;
    std::size_t stride;
    int error;
};

class BadFrameTest : public WriterTest, public ::testing::WithParamInterface<BadFrame> {};

// A good 2 × 2 frame makes sequence 0. A refused write must leave both that sequence and the shown
// picture unchanged.
TEST_P(BadFrameTest, IsRefusedAndLeavesTheBlockAlone) {
    const BadFrame& bad = GetParam();
    const Writer writer = Open(channel);
    ASSERT_TRUE(writer);
    const auto good = Picture(2, 2, 8);
    ASSERT_EQ(quillet_writer_write_rgba(writer.get(), 2, 2, good.data(), 0), QUILLET_OK);
    // 64 bytes is enough for the 2 × 2 cases. The oversized cases must be refused before any pixel
    // is read.
    const std::vector<std::uint8_t> pixels(64, 0x55);
    EXPECT_EQ(quillet_writer_write_rgba(bad.null_writer ? nullptr : writer.get(), bad.width, bad.height,
                                        bad.null_pixels ? nullptr : pixels.data(), bad.stride),
              bad.error);
    // Each refusal code has text of its own, different from the success text.
    EXPECT_STRNE(quillet_strerror(bad.error), quillet_strerror(QUILLET_OK));
    EXPECT_EQ(quillet_writer_sequence(writer.get()), 0);
    reader.SetChannel(String(channel.c_str()));
    EXPECT_EQ(Shown(), good);
}

// Stride 7 is one byte short of a 2-pixel row (8 bytes). With SIZE_MAX, stride × (height − 1) plus
// a row no longer fits in size_t.
INSTANTIATE_TEST_SUITE_P(
    BadFrames, BadFrameTest,
    ::testing::Values(BadFrame{"NullWriter", true, 2, 2, false, 0, QUILLET_ERROR_NULL_ARGUMENT},
                      BadFrame{"NullPixels", false, 2, 2, true, 0, QUILLET_ERROR_NULL_ARGUMENT},
                      BadFrame{"ZeroWidth", false, 0, 2, false, 0, QUILLET_ERROR_FRAME_SIZE},
                      BadFrame{"ZeroHeight", false, 2, 0, false, 0, QUILLET_ERROR_FRAME_SIZE},
                      BadFrame{"BeyondTheBlock", false, 2048, 1024, false, 0, QUILLET_ERROR_FRAME_SIZE},
                      BadFrame{"HugeBoth", false, UINT32_MAX, UINT32_MAX, false, 0, QUILLET_ERROR_FRAME_SIZE},
                      BadFrame{"StrideShorterThanARow", false, 2, 2, false, 7, QUILLET_ERROR_STRIDE},
                      BadFrame{"StrideBeyondMemory", false, 2, 2, false, SIZE_MAX, QUILLET_ERROR_STRIDE}),
    testing_support::CaseLabel{});

struct BadChannel : testing_support::LabelledCase {
    const char* channel;  // null: no channel at all
    int error;
};

class BadChannelTest : public ::testing::TestWithParam<BadChannel> {};

// The second open passes no code pointer, and it must still refuse.
TEST_P(BadChannelTest, IsRefusedWithItsCode) {
    int error = -1;
    EXPECT_EQ(quillet_writer_open(GetParam().channel, &error), nullptr);
    EXPECT_EQ(error, GetParam().error);
    EXPECT_NE(std::string(quillet_strerror(error)), "unknown error");
    EXPECT_EQ(quillet_writer_open(GetParam().channel, nullptr), nullptr) << "the code is optional";
}

// 300 ASCII bytes, too long as they stand.
const std::string kTooLong(300, 'x');
// 100 bytes of UTF-8 that take 300 once escaped.
std::string Repeated(const std::string& text, int times) {
    std::string result;
    for (int i = 0; i < times; ++i) result += text;
    return result;
}
// Fifty copies of a two-byte character, 100 bytes in all.
const std::string kEscapedTooLong = Repeated("\xC3\xA9", 50);

INSTANTIATE_TEST_SUITE_P(
    BadChannels, BadChannelTest,
    ::testing::Values(BadChannel{"Null", nullptr, QUILLET_ERROR_NULL_ARGUMENT},
                      BadChannel{"Empty", "", QUILLET_ERROR_CHANNEL_EMPTY},
                      BadChannel{"TooLong", kTooLong.c_str(), QUILLET_ERROR_CHANNEL_TOO_LONG},
                      BadChannel{"TooLongOnceEscaped", kEscapedTooLong.c_str(), QUILLET_ERROR_CHANNEL_TOO_LONG},
                      BadChannel{"StrayContinuationByte", "{\x80}", QUILLET_ERROR_CHANNEL_NOT_UTF8},
                      BadChannel{"OverlongNul", "{\xC0\x80}", QUILLET_ERROR_CHANNEL_NOT_UTF8},
                      BadChannel{"Surrogate", "{\xED\xA0\x80}", QUILLET_ERROR_CHANNEL_NOT_UTF8},
                      BadChannel{"BeyondUnicode", "{\xF4\x90\x80\x80}", QUILLET_ERROR_CHANNEL_NOT_UTF8},
                      BadChannel{"CutShort", "{\xE2\x82", QUILLET_ERROR_CHANNEL_NOT_UTF8}),
    testing_support::CaseLabel{});

// Spaces and non-ASCII text in the channel must map the writer and the reader to the same block.
TEST_F(WriterTest, ChannelWithSpacesAndNonAsciiTextReachesTheReader) {
    const std::string spaced = channel + " scène ✓";
    const Writer writer = Open(spaced);
    ASSERT_TRUE(writer);
    const auto picture = Picture(2, 1, 8);
    ASSERT_EQ(quillet_writer_write_rgba(writer.get(), 2, 1, picture.data(), 0), QUILLET_OK);
    reader.SetChannel(String(spaced.c_str()));
    EXPECT_EQ(Shown(), picture);
}

// A full shared memory (a /dev/shm of 4 MiB, in a child of its own): opening fails with
// QUILLET_ERROR_OPEN and says why, and succeeds once there is room.
TEST(WriterNoSpaceTest, OpenFailsWithAClearMessageAndSucceedsOnceThereIsRoom) {
    const std::string channel = UniqueChannel();
    std::string why;
    // The child's shared memory is half a block, so the first open cannot fit. The returned step
    // is the child's exit code, or empty when the setup is not possible here.
    const auto step = testing_support::RunWithSmallSharedMemory(
        contract::kBlockSize / 2,
        [&] {
            int error = QUILLET_OK;
            quillet_writer* writer = quillet_writer_open(channel.c_str(), &error);
            if (writer || error != QUILLET_ERROR_OPEN) return 1;
            if (std::string(quillet_last_error_message()).find(
                    "no space left for the frame block (shared memory is full)") == std::string::npos) {
                return 2;
            }
            // Room for two blocks, after which the same channel must open and take a 1 × 1 frame.
            if (!testing_support::ResizeSharedMemory(2 * contract::kBlockSize)) return 3;
            writer = quillet_writer_open(channel.c_str(), &error);
            if (!writer) return 4;
            const std::uint32_t pixel = 0xFF0000FF;
            const int written = quillet_writer_write_rgba(writer, 1, 1, &pixel, 0);
            quillet_writer_close(writer);
            return written == QUILLET_OK ? 0 : 5;
        },
        why);
    if (!step) GTEST_SKIP() << why;
    EXPECT_EQ(*step, 0) << "1 opened or wrong code, 2 not said, 3 no resize, 4 not opened later, 5 not written";
}

TEST(WriterLimitsTest, AreTheContractsLayout) {
    std::string problem;
    const nlohmann::json layout = testing_support::ContractLayout(problem);
    ASSERT_EQ(problem, "");
    // value() falls back to 0, so a key missing from the layout fails instead of matching.
    EXPECT_EQ(layout.value("block_size", 0u), QUILLET_BLOCK_SIZE);
    EXPECT_EQ(layout.value("max_pixel_bytes", 0u), QUILLET_MAX_PIXEL_BYTES);
    EXPECT_EQ(layout.value("max_pixels", 0), QUILLET_MAX_PIXELS);
}

// The block's header as it stands, up to its NUL, read straight from the shared memory.
std::string HeaderOf(const std::string& object_name) {
    // Maps only the header area, the block size minus the pixel bytes. strnlen keeps a header with
    // no NUL inside that area. Failures return marker text, so a mismatch prints the reason.
    const int fd = ::shm_open(object_name.c_str(), O_RDONLY, 0);
    if (fd < 0) return "(no block)";
    void* view = ::mmap(nullptr, QUILLET_BLOCK_SIZE - QUILLET_MAX_PIXEL_BYTES, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (view == MAP_FAILED) return "(not mapped)";
    const char* header = static_cast<const char*>(view);
    const std::string text(header, ::strnlen(header, QUILLET_BLOCK_SIZE - QUILLET_MAX_PIXEL_BYTES));
    ::munmap(view, QUILLET_BLOCK_SIZE - QUILLET_MAX_PIXEL_BYTES);
    return text;
}

// A header or a row's text with its write stamp's digits replaced by this.
constexpr const char* kStamp = "<stamp>";

// Takes the digits after "|written=" up to the next '|' or the end (min turns npos into the end).
// For example, "...|written=42|captured=5" becomes "...|written=<stamp>|captured=5". Only 1 to 19
// decimal digits are parsed into stamp.
std::string StampReplaced(std::string text, std::optional<std::int64_t>* stamp = nullptr) {
    const std::string prefix = "|written=";
    const std::size_t at = text.find(prefix);
    if (at == std::string::npos) return text;
    const std::size_t digits = at + prefix.size();
    const std::size_t end = std::min(text.find('|', digits), text.size());
    if (stamp) {
        const std::string value = text.substr(digits, end - digits);
        if (!value.empty() && value.size() <= 19 && value.find_first_not_of("0123456789") == std::string::npos) {
            *stamp = std::stoll(value);
        }
    }
    return text.replace(digits, end - digits, kStamp);
}

// `header` with its write stamp replaced by kStamp, once the stamp was found to lie within the
// clock's readings before and after the write.
std::string StampTaken(const std::string& header, std::int64_t before, std::int64_t after) {
    // Fails when the stamp is missing, is not a number, or lies outside [before, after].
    std::optional<std::int64_t> stamp;
    std::string replaced = StampReplaced(header, &stamp);
    EXPECT_TRUE(stamp && before <= *stamp && *stamp <= after)
        << header << ": the write stamp lies outside " << before << " to " << after;
    return replaced;
}

// Puts `text` and its NUL at the start of the channel's block.
void PlantHeader(const std::string& channel, const std::string& text) {
    const int fd = ::shm_open(contract::SystemBlockName(channel).c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    void* view = ::mmap(nullptr, contract::kHeaderSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    ASSERT_NE(view, MAP_FAILED);
    std::memcpy(view, text.c_str(), text.size() + 1);
    ::munmap(view, contract::kHeaderSize);
}

class ContractNameTest : public testing_support::ContractCaseTest {};

// A row with "error" names one of three refusal codes, and an unknown name fails the test. Any
// other row must open and create the shared object the row names.
TEST_P(ContractNameTest, ChannelOpensTheContractsBlockOrIsRefused) {
    const std::string channel = Text("channel");
    int error = -1;
    const Writer writer(quillet_writer_open(channel.c_str(), &error), quillet_writer_close);
    if (Row().contains("error")) {
        const std::string expected = Row()["error"].get<std::string>();
        const int code = expected == "empty"      ? QUILLET_ERROR_CHANNEL_EMPTY
                         : expected == "not_utf8" ? QUILLET_ERROR_CHANNEL_NOT_UTF8
                         : expected == "too_long" ? QUILLET_ERROR_CHANNEL_TOO_LONG
                                                  : -1;
        ASSERT_NE(code, -1) << "unknown error " << expected;
        EXPECT_EQ(writer, nullptr);
        EXPECT_EQ(error, code) << quillet_strerror(error);
        return;
    }
    ASSERT_EQ(error, QUILLET_OK) << quillet_last_error_message();
    EXPECT_TRUE(std::filesystem::exists(platform::SharedObjectPath(Text("object_name"))));
}

INSTANTIATE_TEST_SUITE_P(Contract, ContractNameTest,
                         ::testing::ValuesIn(testing_support::ContractCases("names.json", "encode")),
                         testing_support::ContractCaseName{});

class ContractHeaderTest : public testing_support::ContractCaseTest {};

// A row with sequence n needs n + 1 writes, numbered 0 to n. before is taken just before the last
// write, so the stamp must come from it.
TEST_P(ContractHeaderTest, HeaderAfterAsManyFramesIsTheContracts) {
    const auto width = Row()["width"].get<std::uint32_t>();
    const auto height = Row()["height"].get<std::uint32_t>();
    const std::string channel = UniqueChannel();
    const Writer writer(quillet_writer_open(channel.c_str(), nullptr), quillet_writer_close);
    ASSERT_TRUE(writer) << quillet_last_error_message();
    const std::vector<std::uint8_t> pixels(std::size_t{width} * height * 4, 0x5A);
    std::int64_t before = 0;
    for (int i = 0; i <= Row()["sequence"].get<int>(); ++i) {
        before = quillet_clock_now();
        ASSERT_EQ(quillet_writer_write_rgba(writer.get(), width, height, pixels.data(), 0), QUILLET_OK);
    }
    const std::int64_t after = quillet_clock_now();
    // The fields of today's header, then the mark of a whole frame and its write stamp.
    EXPECT_EQ(StampTaken(HeaderOf(contract::SystemBlockName(channel)), before, after),
              Text("text") + "|writing=0|written=" + kStamp);
}

INSTANTIATE_TEST_SUITE_P(Contract, ContractHeaderTest,
                         ::testing::ValuesIn(testing_support::ContractCases("headers.json", "format")),
                         testing_support::ContractCaseName{});

// The rows a caller of the C functions can give: both sides within uint32_t.
std::vector<testing_support::ContractCase> FramesTheCallerCanGive() {
    std::vector<testing_support::ContractCase> rows = testing_support::ContractCases("frames.json", "frames");
    std::erase_if(rows, [](const testing_support::ContractCase& row) {
        const auto within = [&](const char* side) {
            return row.row.contains(side) && row.row[side].is_number_integer() && row.row[side].get<std::int64_t>() >= 0 &&
                   row.row[side].get<std::int64_t>() <= std::int64_t{UINT32_MAX};
        };
        return row.problem.empty() && !(within("width") && within("height"));
    });
    return rows;
}

class ContractFrameTest : public testing_support::ContractCaseTest {};

TEST_P(ContractFrameTest, FrameIsWrittenOrRefusedAsTheContractSays) {
    // A row that fits gets a full buffer of width × height × 4 bytes.
    const auto width = Row()["width"].get<std::uint32_t>();
    const auto height = Row()["height"].get<std::uint32_t>();
    const bool fits = Row()["fits"].get<bool>();
    const std::string channel = UniqueChannel();
    const Writer writer(quillet_writer_open(channel.c_str(), nullptr), quillet_writer_close);
    ASSERT_TRUE(writer) << quillet_last_error_message();
    // A frame that does not fit is refused before its pixels are read.
    const std::vector<std::uint8_t> pixels(fits ? std::size_t{width} * height * 4 : 16, 0x5A);
    EXPECT_EQ(quillet_writer_write_rgba(writer.get(), width, height, pixels.data(), 0),
              fits ? QUILLET_OK : QUILLET_ERROR_FRAME_SIZE)
        << quillet_last_error_message();
}

INSTANTIATE_TEST_SUITE_P(Contract, ContractFrameTest, ::testing::ValuesIn(FramesTheCallerCanGive()),
                         testing_support::ContractCaseName{});

// --- marks and stamps ---------------------------------------------------------------------

TEST(WriterClockTest, NeverGoesBack) {
    // Every reading must be positive and no smaller than the one before, over 1000 reads.
    std::int64_t last = quillet_clock_now();
    EXPECT_GT(last, 0);
    for (int i = 0; i < 1000; ++i) {
        const std::int64_t now = quillet_clock_now();
        ASSERT_GE(now, last) << "reading " << i;
        last = now;
    }
}

// The whole headers of marks.json "format", as the library writes them. Its stamp clock is its
// own (the library keeps its code to itself), so the write stamp is checked to lie between the
// readings around the write and the rest of the text against the row.
class ContractMarkFormatTest : public testing_support::ContractCaseTest {};

TEST_P(ContractMarkFormatTest, WholeHeaderIsTheContractsWithTheStampTaken) {
    const std::string channel = UniqueChannel();
    // The holder keeps the block open, so PlantHeader can reach it before the second writer opens
    // the channel.
    const Writer holder(quillet_writer_open(channel.c_str(), nullptr), quillet_writer_close);
    ASSERT_TRUE(holder) << quillet_last_error_message();
    // The frame before, so that the writer numbers on to the row's sequence.
    const auto sequence = Row()["sequence"].get<std::int32_t>();
    // The planted header carries sequence − 1, so the next writer's first write is numbered with
    // the row's sequence.
    if (sequence > 0) PlantHeader(channel, std::to_string(sequence - 1) + "|quillet|1|1|rgba|frame");
    const Writer writer(quillet_writer_open(channel.c_str(), nullptr), quillet_writer_close);
    ASSERT_TRUE(writer) << quillet_last_error_message();
    if (Row().contains("captured")) {
        ASSERT_EQ(quillet_writer_set_capture_time(writer.get(), Row()["captured"].get<std::int64_t>()), QUILLET_OK);
    }
    const auto width = Row()["width"].get<std::uint32_t>();
    const auto height = Row()["height"].get<std::uint32_t>();
    const std::vector<std::uint8_t> pixels(std::size_t{width} * height * 4, 0x33);
    const std::int64_t before = quillet_clock_now();
    ASSERT_EQ(quillet_writer_write_rgba(writer.get(), width, height, pixels.data(), 0), QUILLET_OK)
        << quillet_last_error_message();
    const std::int64_t after = quillet_clock_now();
    // The row's own text has its stamp digits replaced too, so only the rest is compared exactly.
    EXPECT_EQ(StampTaken(HeaderOf(contract::SystemBlockName(channel)), before, after), StampReplaced(Text("text")));
}

INSTANTIATE_TEST_SUITE_P(Contract, ContractMarkFormatTest,
                         ::testing::ValuesIn([] {
                             // A marked header is only ever a whole one's marked form: writer_test
                             // sees those between the steps of a write.
                             auto rows = testing_support::ContractCases("marks.json", "format");
                             // Rows marked writing=1 are left out, because a finished write never
                             // leaves its header marked. Rows that carry a problem are kept.
                             std::erase_if(rows, [](const testing_support::ContractCase& row) {
                                 return row.problem.empty() && row.row.value("writing", false);
                             });
                             return rows;
                         }()),
                         testing_support::ContractCaseName{});

// A capture time adds "|captured=" to the next write's header only. A failed write uses it up
// without advancing the sequence, and a negative time adds nothing. The sequence runs 0, 1, 2, 3
// across the four successful writes.
TEST_F(WriterTest, ACaptureTimeGoesWithTheNextWriteOnly) {
    const Writer writer = Open(channel);
    ASSERT_TRUE(writer);
    const std::vector<std::uint8_t> pixels(4, 0x10);
    const auto header = [&] { return HeaderOf(contract::SystemBlockName(channel)); };
    ASSERT_EQ(quillet_writer_set_capture_time(writer.get(), 1234), QUILLET_OK);
    ASSERT_EQ(quillet_writer_write_rgba(writer.get(), 1, 1, pixels.data(), 0), QUILLET_OK);
    EXPECT_EQ(StampReplaced(header()), std::string("0|quillet|1|1|rgba|frame|writing=0|written=") + kStamp +
                                           "|captured=1234");
    ASSERT_EQ(quillet_writer_write_rgba(writer.get(), 1, 1, pixels.data(), 0), QUILLET_OK);
    EXPECT_EQ(StampReplaced(header()), std::string("1|quillet|1|1|rgba|frame|writing=0|written=") + kStamp);
    // Set, then used by a write that failed: gone all the same.
    ASSERT_EQ(quillet_writer_set_capture_time(writer.get(), 99), QUILLET_OK);
    ASSERT_EQ(quillet_writer_write_rgba(writer.get(), 0, 1, pixels.data(), 0), QUILLET_ERROR_FRAME_SIZE);
    ASSERT_EQ(quillet_writer_write_rgba_bottom_up(writer.get(), 1, 1, pixels.data(), 0), QUILLET_OK);
    EXPECT_EQ(StampReplaced(header()), std::string("2|quillet|1|1|rgba|frame|writing=0|written=") + kStamp);
    ASSERT_EQ(quillet_writer_set_capture_time(writer.get(), -1), QUILLET_OK);
    ASSERT_EQ(quillet_writer_write_rgba(writer.get(), 1, 1, pixels.data(), 0), QUILLET_OK);
    EXPECT_EQ(StampReplaced(header()), std::string("3|quillet|1|1|rgba|frame|writing=0|written=") + kStamp)
        << "a negative time is no capture stamp";
}

TEST(WriterNullTest, SettingACaptureTimeNeedsAWriter) {
    // The code comes with a message that names the missing writer.
    EXPECT_EQ(quillet_writer_set_capture_time(nullptr, 5), QUILLET_ERROR_NULL_ARGUMENT);
    EXPECT_STREQ(quillet_last_error_message(), "no writer");
}

TEST(WriterErrorTextTest, EveryCodeHasItsOwnText) {
    std::vector<std::string> texts;
    // Codes from QUILLET_OK to QUILLET_ERROR_OUT_OF_MEMORY are taken as one unbroken range, and
    // each one must have text no earlier code has.
    for (int code = QUILLET_OK; code <= QUILLET_ERROR_OUT_OF_MEMORY; ++code) {
        const std::string text = quillet_strerror(code);
        EXPECT_EQ(std::count(texts.begin(), texts.end(), text), 0) << code << ": " << text;
        texts.push_back(text);
    }
    // Codes outside that range, below or above it, share one fallback text.
    EXPECT_STREQ(quillet_strerror(-1), "unknown error");
    EXPECT_STREQ(quillet_strerror(1000), "unknown error");
}

}  // namespace
