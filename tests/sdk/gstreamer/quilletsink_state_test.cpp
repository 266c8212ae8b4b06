// quilletsink in a pipeline of this process, paused before it plays: the buffer it prerolls is
// shown while paused (unless it is told not to show prerolled frames), and rendering that same
// buffer afterwards writes nothing more. Every wait is bounded.
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>

#include "contract/block_name.h"
#include "platform/process_id.h"
#include "tests/support/case_label.h"

namespace {

// GstClockTime counts nanoseconds, so this bounds every state wait and bus pop at twenty seconds.
constexpr GstClockTime kPatience = 20 * GST_SECOND;

std::string UniqueChannel() {
    static std::atomic<int> counter{0};
    static const auto started = std::chrono::steady_clock::now().time_since_epoch().count();
    // Process id, a start stamp taken once per process and a per-call counter keep channels apart
    // across cases and concurrent runs, so TearDown unlinks only its own block.
    return "{gst-sink-state-" + std::to_string(platform::CurrentProcessId()) + "-" + std::to_string(started) + "-" +
           std::to_string(counter++) + "}";
}

// The block's header text up to its NUL; empty when there is no block.
std::string HeaderText(const std::string& channel) {
    // A missing block fails to open here and yields the empty text that the checks read as no
    // frame written.
    const int fd = ::shm_open(contract::SystemBlockName(channel).c_str(), O_RDONLY | O_NOFOLLOW, 0);
    if (fd < 0) return {};
    char header[256] = {};
    // At most 255 bytes are read, so the zeroed last byte always ends the string.
    const ssize_t got = ::pread(fd, header, sizeof header - 1, 0);
    ::close(fd);
    // A failed read gives -1 and an empty block gives 0; both turn into the empty string.
    return got > 0 ? std::string(header) : std::string();
}

struct PausedCase : testing_support::LabelledCase {
    const char* show_preroll;  // the sink's show-preroll-frame
    int buffers;               // pushed in all, the first while paused
    const char* while_paused;  // the header's start once prerolled; empty: no frame yet
    // The header's start after end of stream; each pair of cases with the same count expects the
    // same text whether or not preroll was shown.
    const char* at_the_end;
};

class QuilletSinkPausedTest : public ::testing::TestWithParam<PausedCase> {
protected:
    static void SetUpTestSuite() {
        // Scanned in this process, as a sanitizer's runtime must load before the plug-in.
        g_setenv("GST_REGISTRY_FORK", "no", TRUE);
        gst_init(nullptr, nullptr);
        ASSERT_TRUE(gst_registry_scan_path(gst_registry_get(), QUILLET_GST_PLUGIN_DIR) ||
                    gst_registry_find_plugin(gst_registry_get(), "quillet") != nullptr);
    }

    void SetUp() override {
        // The caps make each frame 4*2*4 = 32 bytes, the size Push fills; max-lateness=-1 keeps
        // the sink from dropping buffers as late.
        const std::string description =
            "appsrc name=in format=time caps=video/x-raw,format=RGBA,width=4,height=2,framerate=30/1 ! "
            "quilletsink max-lateness=-1 show-preroll-frame=" + std::string(GetParam().show_preroll) +
            " channel=\"" + channel + "\"";
        GError* error = nullptr;
        pipeline = gst_parse_launch(description.c_str(), &error);
        ASSERT_NE(pipeline, nullptr) << (error ? error->message : "");
        // The returned reference is released in TearDown.
        source = gst_bin_get_by_name(GST_BIN(pipeline), "in");
        ASSERT_NE(source, nullptr);
    }
    void TearDown() override {
        // If parsing failed, pipeline is null and there is nothing to stop or release; the block
        // name is unlinked either way.
        if (pipeline) {
            gst_element_set_state(pipeline, GST_STATE_NULL);
            gst_object_unref(source);
            gst_object_unref(pipeline);
        }
        ::shm_unlink(contract::SystemBlockName(channel).c_str());
    }

    void Push(int index) {
        GstBuffer* buffer = gst_buffer_new_allocate(nullptr, 4 * 2 * 4, nullptr);
        // Every byte is set to the index, so buffer 2 is 32 bytes of value 2.
        gst_buffer_memset(buffer, 0, static_cast<guint8>(index), 4 * 2 * 4);
        // PTS is index/30 s, so index 2 gives 66666666 ns; each buffer lasts one frame at 30/1.
        GST_BUFFER_PTS(buffer) = gst_util_uint64_scale_int(index, GST_SECOND, 30);
        GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale_int(1, GST_SECOND, 30);
        ASSERT_EQ(gst_app_src_push_buffer(GST_APP_SRC(source), buffer), GST_FLOW_OK);
    }
    void Reach(GstState state) {
        ASSERT_NE(gst_element_set_state(pipeline, state), GST_STATE_CHANGE_FAILURE);
        GstState now = GST_STATE_VOID_PENDING;
        // An ASYNC or NO_PREROLL result after the wait fails here instead of passing.
        ASSERT_EQ(gst_element_get_state(pipeline, &now, nullptr, kPatience), GST_STATE_CHANGE_SUCCESS);
        ASSERT_EQ(now, state);
    }

    // The header starts so; an empty start: no frame written.
    void ExpectHeader(const std::string& start) {
        const std::string header = HeaderText(channel);
        if (start.empty()) {
            EXPECT_EQ(header, "");
        } else {
            // rfind with position 0 matches only at the start, so this is a prefix check; the full
            // header prints on failure.
            EXPECT_EQ(header.rfind(start, 0), 0u) << header;
        }
    }

    // Set before SetUp runs, so the launch description already carries the channel.
    const std::string channel = UniqueChannel();
    GstElement* pipeline = nullptr;
    GstElement* source = nullptr;
};

TEST_P(QuilletSinkPausedTest, EachBufferIsWrittenOnceAcrossPauseAndPlay) {
    // A sink cannot finish pausing without data, so this goes to PAUSED first and waits only after
    // buffer 0 is pushed to preroll.
    ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
    Push(0);
    GstState now = GST_STATE_VOID_PENDING;
    ASSERT_EQ(gst_element_get_state(pipeline, &now, nullptr, kPatience), GST_STATE_CHANGE_SUCCESS);
    ASSERT_EQ(now, GST_STATE_PAUSED);
    ExpectHeader(GetParam().while_paused);

    Reach(GST_STATE_PLAYING);
    // Buffer 0 was pushed while paused, so pushing resumes at 1.
    for (int index = 1; index < GetParam().buffers; ++index) Push(index);
    ASSERT_EQ(gst_app_src_end_of_stream(GST_APP_SRC(source)), GST_FLOW_OK);
    GstBus* bus = gst_element_get_bus(pipeline);
    // ERROR is popped too, so a failing pipeline fails the type check below instead of waiting out
    // the bound.
    GstMessage* message =
        gst_bus_timed_pop_filtered(bus, kPatience, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    gst_object_unref(bus);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(GST_MESSAGE_TYPE(message), GST_MESSAGE_EOS);
    gst_message_unref(message);
    ExpectHeader(GetParam().at_the_end);
}

INSTANTIATE_TEST_SUITE_P(
    Preroll, QuilletSinkPausedTest,
    ::testing::Values(PausedCase{"ShownOneBuffer", "true", 1, "0|quillet|4|2|", "0|quillet|4|2|"},
                      PausedCase{"ShownThreeBuffers", "true", 3, "0|quillet|4|2|", "2|quillet|4|2|"},
                      PausedCase{"NotShownOneBuffer", "false", 1, "", "0|quillet|4|2|"},
                      PausedCase{"NotShownThreeBuffers", "false", 3, "", "2|quillet|4|2|"}),
    testing_support::CaseLabel());

}  // namespace
