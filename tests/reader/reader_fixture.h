#pragma once
// A reader on a channel of its own, with a recording host, a captured log and a fake clock, and a
// writer on the same channel.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "contract/block_layout.h"
#include "contract/block_name.h"
#include "platform/process_id.h"
#include "platform/shared_block.h"
#include "reader/shared_tex_capture.h"
#include "tests/support/capturing_log.h"
#include "tests/support/fake_clock.h"
#include "tests/support/recording_host.h"
#include "tests/support/test_pictures.h"
#include "tests/support/writer_kind_line.h"
#include "writer/frame_writer.h"

namespace testing_support {

// The clock's reading keeps a channel apart from what a dead process of the same id left behind.
inline String UniqueChannel() {
    static std::atomic<int> counter{0};
    static const auto started = std::chrono::steady_clock::now().time_since_epoch().count();
    const std::string text = "{test-" + std::to_string(platform::CurrentProcessId()) + "-" +
                             std::to_string(started) + "-" + std::to_string(counter++) + "}";
    return String(text.c_str());
}

inline std::vector<std::uint8_t> Pattern(std::uint32_t width, std::uint32_t height, std::uint8_t seed) {
    return testing_support::CountingPicture(width, height, seed);
}

class ReaderFixture : public ::testing::Test {
protected:
    void SetUp() override {
        reader.SetChannel(channel);
        std::string error;
        ASSERT_TRUE(writer.Open(channel.CreateUTF8String(), error)) << error;
    }

    void WriteFrame(std::uint32_t width, std::uint32_t height, std::uint8_t seed = 1) {
        std::string error;
        const auto pixels = Pattern(width, height, seed);
        ASSERT_TRUE(writer.WriteFrame(width, height, pixels.data(), error)) << error;
    }
    // New pixels under the header already there, as a writer that keeps its sequence number does.
    void RewritePixels(std::uint32_t width, std::uint32_t height, std::uint8_t seed) {
        std::string error;
        platform::SharedBlock block;
        ASSERT_EQ(platform::SharedBlock::Open(contract::SystemBlockName(channel.CreateUTF8String()), contract::kBlockSize, block, error),
                  platform::BlockOpen::kOpened)
            << error;
        std::uint8_t* view = block.MapWritableView(contract::kBlockSize, error);
        ASSERT_NE(view, nullptr) << error;
        const auto pixels = Pattern(width, height, seed);
        std::memcpy(view + contract::kPixelOffset, pixels.data(), pixels.size());
    }
    void WriteHeader(const std::string& text) {
        std::string error;
        ASSERT_TRUE(writer.WriteRawHeader(text, error)) << error;
    }
    // Polls once the next refresh is due.
    void PollWithRefresh() {
        clock.Advance(SharedTexCapture::kRefreshIntervalMs + 1);
        reader.Poll(0.016f);
    }
    void PollWithoutRefresh() {
        clock.Advance(1);
        reader.Poll(0.016f);
    }
    FakeTexture* Texture() const { return static_cast<FakeTexture*>(reader.GetTexture()); }
    std::pair<float, float> Size() const { return {reader.FrameSize().x, reader.FrameSize().y}; }
    std::pair<unsigned, unsigned> TextureSize() const {
        return Texture() ? std::pair{Texture()->Width(), Texture()->Height()} : std::pair{0u, 0u};
    }

    RecordingHost host;
    CapturingLog log;
    FakeClock clock{5000};
    String channel = UniqueChannel();
    SharedTexCapture reader;
    writer::FrameWriter writer;
};

}  // namespace testing_support
