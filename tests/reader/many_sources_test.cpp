// A host with more sources than a fixed table of views would hold: every source shows its own
// frame with no word in the log but the kind of its writer, and a block that shrinks under any one of them is answered as
// under the first.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/reader/reader_fixture.h"

namespace {

constexpr int kSources = 500;

TEST(ManySourcesTest, FiveHundredSourcesShowTheirFramesAndEachSurvivesAShrink) {
    testing_support::RecordingHost host;
    testing_support::CapturingLog log;
    testing_support::FakeClock clock;
    std::vector<String> channels;
    std::vector<std::unique_ptr<SharedTexCapture>> readers;
    for (int i = 0; i < kSources; ++i) {
        channels.push_back(testing_support::UniqueChannel());
        readers.push_back(std::make_unique<SharedTexCapture>());
        readers.back()->SetChannel(channels.back());
        readers.back()->Poll(0.0f);  // creates and maps the block, which the writer then finds
        writer::FrameWriter writer;
        std::string error;
        const auto pixels = testing_support::Pattern(4, 2, static_cast<std::uint8_t>(i));
        ASSERT_TRUE(writer.Open(channels.back().CreateUTF8String(), error) &&
                    writer.WriteFrame(4, 2, pixels.data(), error))
            << "source " << i << ": " << error;
    }
    clock.Advance(SharedTexCapture::kRefreshIntervalMs + 1);
    for (int i = 0; i < kSources; ++i) {
        readers[i]->Poll(0.016f);
        const auto* texture = static_cast<testing_support::FakeTexture*>(readers[i]->GetTexture());
        ASSERT_NE(texture, nullptr) << "source " << i;
        ASSERT_EQ(texture->Pixels(), testing_support::Pattern(4, 2, static_cast<std::uint8_t>(i)))
            << "source " << i;
    }
    std::vector<std::wstring> kind_lines;
    for (const String& channel : channels) {
        kind_lines.push_back(testing_support::WriterKindLine(channel, testing_support::kFrameWriterKind));
    }
    EXPECT_EQ(log.Texts(), kind_lines);

    // The first, the last and those either side of where tables of views tend to end.
    const std::vector<int> shrunk = {0, 63, 64, 255, 256, 499};
    for (const int i : shrunk) {
        const int fd = ::shm_open(contract::SystemBlockName(channels[i].CreateUTF8String()).c_str(), O_RDWR, 0);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, 0), 0);
        ::close(fd);
    }
    clock.Advance(1);
    for (const int i : shrunk) {
        readers[i]->Poll(0.016f);  // reads the header, which is gone
        EXPECT_NE(readers[i]->GetTexture(), nullptr) << "source " << i << " keeps its last frame";
    }
    int shrink_warnings = 0;
    for (const auto& line : log.lines)
        shrink_warnings += line.text.find(L" shrank ") != std::wstring::npos;
    EXPECT_EQ(shrink_warnings, static_cast<int>(shrunk.size()));
}

}  // namespace
