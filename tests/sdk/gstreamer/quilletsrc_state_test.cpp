// quilletsrc in a pipeline of this process, through its state changes: PLAYING takes the block,
// NULL lets it go (so its name goes with the last holder), PLAYING again takes it anew and shows
// the frame there; EOS ends the stream. Every wait is bounded.
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "contract/block_name.h"
#include "platform/process_id.h"
#include "tests/support/test_pictures.h"
#include "writer/frame_writer.h"

namespace {

constexpr GstClockTime kPatience = 20 * GST_SECOND;

std::string UniqueChannel() {
    static std::atomic<int> counter{0};
    static const auto started = std::chrono::steady_clock::now().time_since_epoch().count();
    return "{gst-state-" + std::to_string(platform::CurrentProcessId()) + "-" + std::to_string(started) + "-" +
           std::to_string(counter++) + "}";
}

bool NameExists(const std::string& channel) {
    const int fd = ::shm_open(contract::SystemBlockName(channel).c_str(), O_RDONLY | O_NONBLOCK, 0);
    if (fd >= 0) ::close(fd);
    return fd >= 0;
}

class QuilletSrcStateTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Plug-ins are scanned in this process rather than a helper: built with a sanitizer, the
        // plug-in loads only where the sanitizer's runtime came first.
        g_setenv("GST_REGISTRY_FORK", "no", TRUE);
        gst_init(nullptr, nullptr);
        ASSERT_TRUE(gst_registry_scan_path(gst_registry_get(), QUILLET_GST_PLUGIN_DIR) ||
                    gst_registry_find_plugin(gst_registry_get(), "quillet") != nullptr);
    }

    void SetUp() override {
        const std::string description = "quilletsrc name=source channel=\"" + channel + "\" ! appsink name=out sync=false";
        GError* error = nullptr;
        pipeline = gst_parse_launch(description.c_str(), &error);
        ASSERT_NE(pipeline, nullptr) << (error ? error->message : "");
        sink = gst_bin_get_by_name(GST_BIN(pipeline), "out");
        ASSERT_NE(sink, nullptr);
    }
    void TearDown() override {
        if (pipeline) {
            gst_element_set_state(pipeline, GST_STATE_NULL);
            gst_object_unref(sink);
            gst_object_unref(pipeline);
        }
        ::shm_unlink(contract::SystemBlockName(channel).c_str());
    }

    void Play() { ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE); }
    void Stop() {
        ASSERT_EQ(gst_element_set_state(pipeline, GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
    }
    // The next buffer's bytes, and its caps' size; empty when none came in time.
    std::vector<std::uint8_t> Pull(int& width, int& height) {
        GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), kPatience);
        if (!sample) return {};
        GstStructure* structure = gst_caps_get_structure(gst_sample_get_caps(sample), 0);
        gst_structure_get_int(structure, "width", &width);
        gst_structure_get_int(structure, "height", &height);
        GstMapInfo map;
        gst_buffer_map(gst_sample_get_buffer(sample), &map, GST_MAP_READ);
        std::vector<std::uint8_t> bytes(map.data, map.data + map.size);
        gst_buffer_unmap(gst_sample_get_buffer(sample), &map);
        gst_sample_unref(sample);
        return bytes;
    }
    void Write(writer::FrameWriter& writer, std::uint32_t width, std::uint32_t height,
               const std::vector<std::uint8_t>& pixels) {
        std::string error;
        if (!writer.IsOpen()) {
            ASSERT_TRUE(writer.Open(channel, error)) << error;
        }
        ASSERT_TRUE(writer.WriteFrame(width, height, pixels.data(), error)) << error;
    }

    const std::string channel = UniqueChannel();
    GstElement* pipeline = nullptr;
    GstElement* sink = nullptr;
};

TEST_F(QuilletSrcStateTest, NullLetsTheBlockGoAndPlayingTakesItAnew) {
    Play();
    int width = 0;
    int height = 0;
    {
        writer::FrameWriter writer;
        const std::vector<std::uint8_t> first = testing_support::CountingPicture(6, 4, 1);
        Write(writer, 6, 4, first);
        EXPECT_EQ(Pull(width, height), testing_support::RowsTurnedOver(first, 6, 4));
        EXPECT_EQ(width, 6);
        EXPECT_EQ(height, 4);
    }
    // The source only reads: it keeps no block alive, so the name goes with its writer.
    EXPECT_FALSE(NameExists(channel)) << "the source kept the block after its writer let it go";
    Stop();

    writer::FrameWriter writer;
    const std::vector<std::uint8_t> second = testing_support::CountingPicture(3, 5, 2);
    Write(writer, 3, 5, second);
    Play();
    EXPECT_EQ(Pull(width, height), testing_support::RowsTurnedOver(second, 3, 5));
    EXPECT_EQ(width, 3);
    EXPECT_EQ(height, 5);
}

TEST_F(QuilletSrcStateTest, EndOfStreamReachesTheSinkWhileTheChannelIsStill) {
    Play();
    writer::FrameWriter writer;
    Write(writer, 2, 2, testing_support::CountingPicture(2, 2, 3));
    int width = 0;
    int height = 0;
    ASSERT_FALSE(Pull(width, height).empty());
    // No new frame comes: the source waits in its poll, which the end of stream interrupts.
    gst_element_send_event(pipeline, gst_event_new_eos());
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* message =
        gst_bus_timed_pop_filtered(bus, kPatience, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(GST_MESSAGE_TYPE(message), GST_MESSAGE_EOS);
    gst_message_unref(message);
    gst_object_unref(bus);
    EXPECT_TRUE(gst_app_sink_is_eos(GST_APP_SINK(sink)));
}

// A writer whose header always marks a frame as being written and changes every millisecond: no
// frame is ever whole, yet frames keep coming. Every 100 ms one is handed on as it is, flagged,
// counted and told on the bus, and the pipeline never stalls.
TEST_F(QuilletSrcStateTest, WriterThatNeverPausesIsHandedOnFlaggedAndCounted) {
    writer::FrameWriter writer;
    std::string error;
    ASSERT_TRUE(writer.Open(channel, error)) << error;
    std::atomic<bool> writing{true};
    std::thread busy([&] {
        for (int sequence = 1; writing; ++sequence) {
            std::string ignored;
            writer.WriteRawHeader(std::to_string(sequence) + "|quillet|4|2|rgba|frame|writing=1", ignored);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    Play();
    int flagged = 0;
    for (int pulled = 0; pulled < 3; ++pulled) {
        GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), kPatience);
        if (!sample) break;
        if (GST_BUFFER_FLAG_IS_SET(gst_sample_get_buffer(sample), GST_BUFFER_FLAG_CORRUPTED)) ++flagged;
        gst_sample_unref(sample);
    }
    writing = false;
    busy.join();
    EXPECT_EQ(flagged, 3);

    GstElement* source = gst_bin_get_by_name(GST_BIN(pipeline), "source");
    ASSERT_NE(source, nullptr);
    GstStructure* stats = nullptr;
    g_object_get(source, "stats", &stats, nullptr);
    gst_object_unref(source);
    ASSERT_NE(stats, nullptr);
    guint64 pushed = 0;
    guint possibly_torn = 0;
    guint put_off = 0;
    EXPECT_TRUE(gst_structure_get_uint64(stats, "pushed", &pushed));
    EXPECT_TRUE(gst_structure_get_uint(stats, "possibly-torn", &possibly_torn));
    EXPECT_TRUE(gst_structure_get_uint(stats, "put-off", &put_off));
    gst_structure_free(stats);
    EXPECT_GE(pushed, 3u);
    EXPECT_EQ(possibly_torn, pushed) << "no frame of this writer is ever whole";
    EXPECT_GT(put_off, 0u);

    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_INFO);
    gst_object_unref(bus);
    ASSERT_NE(message, nullptr) << "the bus was told";
    GError* told = nullptr;
    gst_message_parse_info(message, &told, nullptr);
    EXPECT_NE(std::string(told->message).find("possibly torn"), std::string::npos) << told->message;
    g_error_free(told);
    gst_message_unref(message);
}

}  // namespace
