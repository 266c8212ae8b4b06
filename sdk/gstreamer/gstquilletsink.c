/* quilletsink: a video sink that writes every RGBA frame it receives into the frame block of a
 * Quillet channel, so that any GStreamer pipeline can be a source's companion. Each frame is
 * stamped with the time its buffer stands for, as its capture time, when that time is known. */
#include <gst/gst.h>
#include <gst/video/gstvideosink.h>
#include <gst/video/video.h>
#include <quillet/writer.h>

#include "gstquilletsrc.h"

#define PACKAGE "quillet"

GST_DEBUG_CATEGORY_STATIC(quillet_sink_debug);
#define GST_CAT_DEFAULT quillet_sink_debug

#define GST_TYPE_QUILLET_SINK (gst_quillet_sink_get_type())
G_DECLARE_FINAL_TYPE(GstQuilletSink, gst_quillet_sink, GST, QUILLET_SINK, GstVideoSink)

struct _GstQuilletSink {
    GstVideoSink parent;
    gchar* channel;
    quillet_writer* writer;
    GstVideoInfo info;
    /* Whether the buffers' times say when their pictures were captured: the sink waits for each
     * buffer's time, or the source is live. Asked once a run, at its first buffer. */
    gboolean times_known;
    gboolean times_are_capture_times;
    /* A base sink renders the buffer it has just prerolled. The buffer written on preroll is held
     * here, so that no other buffer can take its place in a pool, and that render of it writes
     * nothing: each buffer is one frame. Let go at the next frame, at a flush and at stop. */
    gboolean in_preroll;
    GstBuffer* written_on_preroll;
};

G_DEFINE_TYPE(GstQuilletSink, gst_quillet_sink, GST_TYPE_VIDEO_SINK)

enum { PROP_0, PROP_CHANNEL };

/* Sizes are limited one by one here; a width and height whose pixels do not fit the block together
 * are refused when the caps are set. */
#define QUILLET_STRINGIFY(x) #x
#define QUILLET_TEXT(x) QUILLET_STRINGIFY(x)
static GstStaticPadTemplate sink_template = GST_STATIC_PAD_TEMPLATE(
    "sink", GST_PAD_SINK, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("video/x-raw, format = (string) RGBA, width = (int) [ 1, " QUILLET_TEXT(QUILLET_MAX_PIXELS) " ], "
                    "height = (int) [ 1, " QUILLET_TEXT(QUILLET_MAX_PIXELS) " ], framerate = (fraction) [ 0/1, MAX ]"));

static void gst_quillet_sink_set_property(GObject* object, guint id, const GValue* value, GParamSpec* param_spec) {
    GstQuilletSink* sink = GST_QUILLET_SINK(object);
    switch (id) {
        case PROP_CHANNEL:
            GST_OBJECT_LOCK(sink);
            g_free(sink->channel);
            sink->channel = g_value_dup_string(value);
            GST_OBJECT_UNLOCK(sink);
            break;
        default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, param_spec); break;
    }
}

static void gst_quillet_sink_get_property(GObject* object, guint id, GValue* value, GParamSpec* param_spec) {
    GstQuilletSink* sink = GST_QUILLET_SINK(object);
    switch (id) {
        case PROP_CHANNEL:
            GST_OBJECT_LOCK(sink);
            g_value_set_string(value, sink->channel);
            GST_OBJECT_UNLOCK(sink);
            break;
        default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, param_spec); break;
    }
}

static gboolean gst_quillet_sink_start(GstBaseSink* base) {
    GstQuilletSink* sink = GST_QUILLET_SINK(base);
    GST_OBJECT_LOCK(sink);
    gchar* channel = g_strdup(sink->channel);
    GST_OBJECT_UNLOCK(sink);
    if (!channel || !*channel) {
        g_free(channel);
        GST_ELEMENT_ERROR(sink, RESOURCE, SETTINGS, ("No channel set"),
                          ("Set the channel property to the channel the companion was started with"));
        return FALSE;
    }
    int error = QUILLET_OK;
    sink->writer = quillet_writer_open(channel, &error);
    if (!sink->writer) {
        GST_ELEMENT_ERROR(sink, RESOURCE, OPEN_WRITE, ("Cannot open the frame block of channel \"%s\"", channel),
                          ("%s: %s", quillet_strerror(error), quillet_last_error_message()));
        g_free(channel);
        return FALSE;
    }
    sink->times_known = FALSE;
    GST_INFO_OBJECT(sink, "writing into the frame block of channel \"%s\"", channel);
    g_free(channel);
    return TRUE;
}

static gboolean gst_quillet_sink_stop(GstBaseSink* base) {
    GstQuilletSink* sink = GST_QUILLET_SINK(base);
    gst_buffer_replace(&sink->written_on_preroll, NULL);
    quillet_writer_close(sink->writer);
    sink->writer = NULL;
    return TRUE;
}

static gboolean gst_quillet_sink_set_info(GstVideoSink* video_sink, GstCaps* caps, const GstVideoInfo* info) {
    (void)caps;
    GstQuilletSink* sink = GST_QUILLET_SINK(video_sink);
    const guint64 bytes = (guint64)GST_VIDEO_INFO_WIDTH(info) * (guint64)GST_VIDEO_INFO_HEIGHT(info) * 4;
    if (bytes > QUILLET_MAX_PIXEL_BYTES) {
        GST_ELEMENT_ERROR(sink, STREAM, FORMAT, ("Frames of %d x %d do not fit the frame block",
                                                  GST_VIDEO_INFO_WIDTH(info), GST_VIDEO_INFO_HEIGHT(info)),
                          ("%" G_GUINT64_FORMAT " bytes of pixels, the block holds %u", bytes,
                           QUILLET_MAX_PIXEL_BYTES));
        return FALSE;
    }
    sink->info = *info;
    return TRUE;
}

/* Tells the writer when the buffer's picture was captured, on quillet_clock_now(): the buffer's
 * time on the pipeline's clock (its running time after the element's base time), carried over to
 * the stamp clock by reading both clocks back to back. With GStreamer's monotonic system clock the
 * two are one. Nothing for a buffer without a time, an element without a clock, a non-live source
 * the sink does not wait for (its times run ahead of the clock), or a time later than now. */
static void gst_quillet_sink_set_capture_time(GstQuilletSink* sink, GstBuffer* buffer) {
    GstBaseSink* base = GST_BASE_SINK(sink);
    const GstClockTime pts = GST_BUFFER_PTS(buffer);
    if (!GST_CLOCK_TIME_IS_VALID(pts)) return;
    if (!sink->times_known) {
        gboolean capture_times = gst_base_sink_get_sync(base);
        if (!capture_times) {
            /* Whether upstream is live, asked of upstream directly: the sink's own latency query
             * fails until the pipeline has settled its latency, which an unsynchronised sink's
             * first buffers come before. */
            GstQuery* query = gst_query_new_latency();
            const gboolean answered = gst_pad_peer_query(GST_BASE_SINK_PAD(base), query);
            if (answered) gst_query_parse_latency(query, &capture_times, NULL, NULL);
            gst_query_unref(query);
            if (!answered) return; /* asked again at the next buffer */
        }
        sink->times_are_capture_times = capture_times;
        sink->times_known = TRUE;
    }
    if (!sink->times_are_capture_times) return;
    GstClock* clock = gst_element_get_clock(GST_ELEMENT(sink));
    if (!clock) return;
    const GstClockTime base_time = gst_element_get_base_time(GST_ELEMENT(sink));
    GST_OBJECT_LOCK(sink);
    const guint64 running_time = gst_segment_to_running_time(&base->segment, GST_FORMAT_TIME, pts);
    GST_OBJECT_UNLOCK(sink);
    if (GST_CLOCK_TIME_IS_VALID(base_time) && GST_CLOCK_TIME_IS_VALID(running_time)) {
        const GstClockTime clock_time = base_time + running_time;
        const int64_t now = quillet_clock_now();
        const GstClockTime clock_now = gst_clock_get_time(clock);
        const int64_t captured = now - GST_CLOCK_DIFF(clock_time, clock_now);
        if (GST_CLOCK_TIME_IS_VALID(clock_now) && captured >= 0 && captured <= now) {
            quillet_writer_set_capture_time(sink->writer, captured);
        }
    }
    gst_object_unref(clock);
}

static GstFlowReturn gst_quillet_sink_show_frame(GstVideoSink* video_sink, GstBuffer* buffer) {
    GstQuilletSink* sink = GST_QUILLET_SINK(video_sink);
    const gboolean shown_on_preroll = !sink->in_preroll && buffer == sink->written_on_preroll;
    gst_buffer_replace(&sink->written_on_preroll, NULL);
    if (shown_on_preroll) return GST_FLOW_OK;
    GstVideoFrame frame;
    if (!gst_video_frame_map(&frame, &sink->info, buffer, GST_MAP_READ)) {
        GST_ELEMENT_ERROR(sink, STREAM, FAILED, ("Cannot read a video frame"), (NULL));
        return GST_FLOW_ERROR;
    }
    /* Set only for a frame that is written: it goes with the next write. */
    gst_quillet_sink_set_capture_time(sink, buffer);
    const int error = quillet_writer_write_rgba(
        sink->writer, (uint32_t)GST_VIDEO_FRAME_WIDTH(&frame), (uint32_t)GST_VIDEO_FRAME_HEIGHT(&frame),
        GST_VIDEO_FRAME_PLANE_DATA(&frame, 0), (size_t)GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0));
    gst_video_frame_unmap(&frame);
    if (error != QUILLET_OK) {
        GST_ELEMENT_ERROR(sink, RESOURCE, WRITE, ("Cannot write a frame into the frame block"),
                          ("%s: %s", quillet_strerror(error), quillet_last_error_message()));
        return GST_FLOW_ERROR;
    }
    if (sink->in_preroll) gst_buffer_replace(&sink->written_on_preroll, buffer);
    return GST_FLOW_OK;
}

/* The video sink shows a prerolled buffer through show_frame too, unless show-preroll-frame is
 * off; this tells show_frame which of the two calls it. */
static GstFlowReturn gst_quillet_sink_preroll(GstBaseSink* base, GstBuffer* buffer) {
    GstQuilletSink* sink = GST_QUILLET_SINK(base);
    sink->in_preroll = TRUE;
    const GstFlowReturn result = GST_BASE_SINK_CLASS(gst_quillet_sink_parent_class)->preroll(base, buffer);
    sink->in_preroll = FALSE;
    return result;
}

static gboolean gst_quillet_sink_event(GstBaseSink* base, GstEvent* event) {
    if (GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_STOP) {
        GstQuilletSink* sink = GST_QUILLET_SINK(base);
        GST_BASE_SINK_PREROLL_LOCK(base);
        gst_buffer_replace(&sink->written_on_preroll, NULL);
        GST_BASE_SINK_PREROLL_UNLOCK(base);
    }
    return GST_BASE_SINK_CLASS(gst_quillet_sink_parent_class)->event(base, event);
}

static void gst_quillet_sink_finalize(GObject* object) {
    GstQuilletSink* sink = GST_QUILLET_SINK(object);
    quillet_writer_close(sink->writer);
    gst_buffer_replace(&sink->written_on_preroll, NULL);
    g_free(sink->channel);
    G_OBJECT_CLASS(gst_quillet_sink_parent_class)->finalize(object);
}

static void gst_quillet_sink_class_init(GstQuilletSinkClass* klass) {
    GObjectClass* object_class = G_OBJECT_CLASS(klass);
    GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
    GstBaseSinkClass* base_class = GST_BASE_SINK_CLASS(klass);
    GstVideoSinkClass* video_class = GST_VIDEO_SINK_CLASS(klass);

    object_class->set_property = gst_quillet_sink_set_property;
    object_class->get_property = gst_quillet_sink_get_property;
    object_class->finalize = gst_quillet_sink_finalize;
    g_object_class_install_property(
        object_class, PROP_CHANNEL,
        g_param_spec_string("channel", "Channel",
                            "The channel to write into: the scene key the plug-in passes its companion as the "
                            "last argument",
                            NULL, G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY));

    gst_element_class_set_static_metadata(
        element_class, "Quillet frame block sink", "Sink/Video",
        "Writes RGBA video frames into the shared frame block of a Quillet channel, where a Quillet source "
        "shows them; the block holds frames of up to 8,387,584 bytes of pixels (1920 x 1080 fits)",
        "Quillet");
    gst_element_class_add_static_pad_template(element_class, &sink_template);

    base_class->start = GST_DEBUG_FUNCPTR(gst_quillet_sink_start);
    base_class->stop = GST_DEBUG_FUNCPTR(gst_quillet_sink_stop);
    base_class->preroll = GST_DEBUG_FUNCPTR(gst_quillet_sink_preroll);
    base_class->event = GST_DEBUG_FUNCPTR(gst_quillet_sink_event);
    video_class->set_info = GST_DEBUG_FUNCPTR(gst_quillet_sink_set_info);
    video_class->show_frame = GST_DEBUG_FUNCPTR(gst_quillet_sink_show_frame);
}

static void gst_quillet_sink_init(GstQuilletSink* sink) {
    sink->channel = NULL;
    sink->writer = NULL;
    gst_video_info_init(&sink->info);
    sink->times_known = FALSE;
    sink->times_are_capture_times = FALSE;
    sink->in_preroll = FALSE;
    sink->written_on_preroll = NULL;
}

static gboolean plugin_init(GstPlugin* plugin) {
    GST_DEBUG_CATEGORY_INIT(quillet_sink_debug, "quilletsink", 0, "Quillet frame block sink");
    return gst_element_register(plugin, "quilletsink", GST_RANK_NONE, GST_TYPE_QUILLET_SINK) &&
           gst_quillet_src_register(plugin);
}

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, quillet, "Writes video into Quillet frame blocks and reads it out of them",
                  plugin_init, "1.0.0", "Proprietary", "quillet", "https://quillet.invalid/")
