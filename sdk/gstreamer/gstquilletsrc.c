/* quilletsrc: a live video source that takes the frames a Quillet channel's companion writes, so
 * that any GStreamer pipeline can show, record or carry a channel. It reads the frame block only
 * through the reader layer (frame_copy_shim.h): whole frames, one buffer per new frame, the rows
 * turned over so the top row comes first. */
#include <gst/base/gstpushsrc.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <string.h>

#include "frame_copy_shim.h"
#include "gstquilletsrc.h"

GST_DEBUG_CATEGORY_STATIC(quillet_src_debug);
#define GST_CAT_DEFAULT quillet_src_debug

#define GST_TYPE_QUILLET_SRC (gst_quillet_src_get_type())
G_DECLARE_FINAL_TYPE(GstQuilletSrc, gst_quillet_src, GST, QUILLET_SRC, GstPushSrc)

/* How often the block is looked at while no new frame is there. */
#define QUILLET_SRC_POLL_NS (2 * GST_MSECOND)
/* How long a block may stay not ready (being made, or locked by another holder) before a warning. */
#define QUILLET_SRC_NOT_READY_PATIENCE_NS GST_SECOND
#define QUILLET_SRC_DETAIL_BYTES 512
/* A writer that never pauses is told of at most this often. */
#define QUILLET_SRC_TORN_TOLD_EVERY_US (60 * G_USEC_PER_SEC)

struct _GstQuilletSrc {
    /* The parent instance must come first for the GST_QUILLET_SRC and base-class casts to hold. */
    GstPushSrc parent;
    gchar* channel;
    gint fps_n; /* framerate property: 0/1 pushes only new frames */
    gint fps_d;

    /* Made in start and freed in stop; create uses it without a check, since the base source calls
       create only between the two. */
    quillet_copy_reader* reader;
    /* Woken by unlock, so a wait for the next frame ends at once on a flush or a state change. */
    GMutex lock;
    GCond wake;
    /* Set by unlock and cleared by unlock_stop, both under lock; wait reads it so that create can
       return FLUSHING. */
    gboolean flushing;

    /* The buffer a frame is copied into, kept between tries that took nothing. */
    GstBuffer* pending;
    /* The byte size pending was allocated with, compared against each copied frame so the buffer
       can be cut to that frame's size. */
    gsize pending_size;
    /* The last frame pushed, repeated to keep the frame rate. */
    GstBuffer* last;
    /* Running time of the last pushed buffer, which frame_time keeps every new time past; NONE
       until the first push after start. */
    GstClockTime last_pts;
    /* The size the caps were last set for; 0 before any frame, so the first copied frame always
       sets caps. */
    guint32 width;
    guint32 height;
    /* The refusal warned of last, while it lasts: -1 for none. */
    gint warned;
    /* Start of the current run of not-ready outcomes on the monotonic clock, in nanoseconds; NONE
       while no such run is on. */
    GstClockTime not_ready_since;
    /* When a frame handed on as it was was told of last; 0: never. */
    gint64 torn_told_us;

    /* For the stats property, under the object lock. */
    guint64 pushed;
    guint64 repeated;
    /* A copy of the reader's tallies, refreshed after every try in create, so get_property never
       touches the reader from another thread. */
    quillet_copy_counts counts;
};

G_DEFINE_TYPE(GstQuilletSrc, gst_quillet_src, GST_TYPE_PUSH_SRC)

enum { PROP_0, PROP_CHANNEL, PROP_FRAMERATE, PROP_STATS };

#define QUILLET_SRC_STRINGIFY(x) #x
#define QUILLET_SRC_TEXT(x) QUILLET_SRC_STRINGIFY(x)
/* The block's limit on a frame's pixels: 8,387,584 bytes, 2,096,896 pixels. */
#define QUILLET_SRC_MAX_PIXELS 2096896
/* Width and height each run up to the whole pixel limit, because a one-row frame may be that wide;
   the reader bounds only their product. */
static GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("video/x-raw, format = (string) RGBA, "
                    "width = (int) [ 1, " QUILLET_SRC_TEXT(QUILLET_SRC_MAX_PIXELS) " ], "
                    "height = (int) [ 1, " QUILLET_SRC_TEXT(QUILLET_SRC_MAX_PIXELS) " ], "
                    "framerate = (fraction) [ 0/1, MAX ]"));

/* Fields are written under the object lock because create, push_frame and follow_size read them on
   the streaming thread. */
static void gst_quillet_src_set_property(GObject* object, guint id, const GValue* value, GParamSpec* param_spec) {
    GstQuilletSrc* src = GST_QUILLET_SRC(object);
    switch (id) {
        case PROP_CHANNEL:
            GST_OBJECT_LOCK(src);
            g_free(src->channel);
            src->channel = g_value_dup_string(value);
            GST_OBJECT_UNLOCK(src);
            break;
        case PROP_FRAMERATE:
            GST_OBJECT_LOCK(src);
            src->fps_n = gst_value_get_fraction_numerator(value);
            src->fps_d = gst_value_get_fraction_denominator(value);
            GST_OBJECT_UNLOCK(src);
            break;
        default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, param_spec); break;
    }
}

static void gst_quillet_src_get_property(GObject* object, guint id, GValue* value, GParamSpec* param_spec) {
    GstQuilletSrc* src = GST_QUILLET_SRC(object);
    switch (id) {
        case PROP_CHANNEL:
            GST_OBJECT_LOCK(src);
            g_value_set_string(value, src->channel);
            GST_OBJECT_UNLOCK(src);
            break;
        case PROP_FRAMERATE:
            GST_OBJECT_LOCK(src);
            gst_value_set_fraction(value, src->fps_n, src->fps_d);
            GST_OBJECT_UNLOCK(src);
            break;
        /* Builds a new structure on every read and hands it over with take_boxed, so the caller
           owns it; the counters are read under the lock they are written under. */
        case PROP_STATS: {
            GST_OBJECT_LOCK(src);
            GstStructure* stats = gst_structure_new(
                "quilletsrc-stats", "pushed", G_TYPE_UINT64, src->pushed, "repeated", G_TYPE_UINT64, src->repeated,
                "put-off", G_TYPE_UINT, src->counts.put_off, "thrown-away", G_TYPE_UINT, src->counts.thrown_away,
                "possibly-torn", G_TYPE_UINT, src->counts.possibly_torn, NULL);
            GST_OBJECT_UNLOCK(src);
            g_value_take_boxed(value, stats);
            break;
        }
        default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, param_spec); break;
    }
}

/* gst_clear_buffer also sets each pointer to NULL, so a second call, as from stop then finalize,
   releases nothing twice. */
static void gst_quillet_src_drop_buffers(GstQuilletSrc* src) {
    gst_clear_buffer(&src->pending);
    gst_clear_buffer(&src->last);
    src->pending_size = 0;
}

/* The channel is copied under the lock and used from the copy, so a concurrent set_property cannot
   free it mid-use. */
static gboolean gst_quillet_src_start(GstBaseSrc* base) {
    GstQuilletSrc* src = GST_QUILLET_SRC(base);
    GST_OBJECT_LOCK(src);
    gchar* channel = g_strdup(src->channel);
    GST_OBJECT_UNLOCK(src);
    if (!channel || !*channel) {
        g_free(channel);
        GST_ELEMENT_ERROR(src, RESOURCE, SETTINGS, ("No channel set"),
                          ("Set the channel property to the channel the companion writes"));
        return FALSE;
    }
    /* Fails only for a channel no block can be named for; a channel whose writer has not yet made
       its block still gets a reader, and create waits for frames. */
    src->reader = quillet_copy_reader_new(channel);
    if (!src->reader) {
        GST_ELEMENT_ERROR(src, RESOURCE, SETTINGS, ("\"%s\" is no channel a frame block can have", channel),
                          ("A channel is non-empty UTF-8 whose block name the system can take"));
        g_free(channel);
        return FALSE;
    }
    GST_INFO_OBJECT(src, "reading the frame block of channel \"%s\"", channel);
    g_free(channel);
    /* Zero size makes the first frame of this run set caps again, even if it has the previous
       run's size. */
    src->width = 0;
    src->height = 0;
    src->last_pts = GST_CLOCK_TIME_NONE;
    src->warned = -1;
    src->not_ready_since = GST_CLOCK_TIME_NONE;
    src->torn_told_us = 0;
    GST_OBJECT_LOCK(src);
    src->pushed = 0;
    src->repeated = 0;
    memset(&src->counts, 0, sizeof src->counts);
    GST_OBJECT_UNLOCK(src);
    return TRUE;
}

static gboolean gst_quillet_src_stop(GstBaseSrc* base) {
    GstQuilletSrc* src = GST_QUILLET_SRC(base);
    GST_OBJECT_LOCK(src);
    GST_INFO_OBJECT(src,
                    "%" G_GUINT64_FORMAT " frames pushed, %" G_GUINT64_FORMAT " repeated; %u put off while being "
                    "written, %u copies thrown away, %u handed on as they were",
                    src->pushed, src->repeated, src->counts.put_off, src->counts.thrown_away,
                    src->counts.possibly_torn);
    GST_OBJECT_UNLOCK(src);
    /* The reader goes before the buffers; freeing a NULL reader deletes nothing. */
    quillet_copy_reader_free(src->reader);
    src->reader = NULL;
    gst_quillet_src_drop_buffers(src);
    return TRUE;
}

/* The base class calls this from another thread to break create out of a wait; the broadcast wakes
   it at once rather than at its deadline. */
static gboolean gst_quillet_src_unlock(GstBaseSrc* base) {
    GstQuilletSrc* src = GST_QUILLET_SRC(base);
    g_mutex_lock(&src->lock);
    src->flushing = TRUE;
    g_cond_broadcast(&src->wake);
    g_mutex_unlock(&src->lock);
    return TRUE;
}

/* Clears flushing so the next create waits normally again. */
static gboolean gst_quillet_src_unlock_stop(GstBaseSrc* base) {
    GstQuilletSrc* src = GST_QUILLET_SRC(base);
    g_mutex_lock(&src->lock);
    src->flushing = FALSE;
    g_mutex_unlock(&src->lock);
    return TRUE;
}

/* The caps come from the frames: none are settled before the first. */
static gboolean gst_quillet_src_negotiate(GstBaseSrc* base) {
    (void)base;
    /* Skipping the base class negotiation leaves the pad without caps until follow_size sets them
       from the first copied frame. */
    return TRUE;
}

/* Fixes width and height to the current frame's size, or to 1 before any frame, and the frame rate
   nearest 0/1, before the base class fixes what remains. */
static GstCaps* gst_quillet_src_fixate(GstBaseSrc* base, GstCaps* caps) {
    GstQuilletSrc* src = GST_QUILLET_SRC(base);
    caps = gst_caps_make_writable(caps);
    GstStructure* structure = gst_caps_get_structure(caps, 0);
    gst_structure_fixate_field_nearest_int(structure, "width", src->width ? (int)src->width : 1);
    gst_structure_fixate_field_nearest_int(structure, "height", src->height ? (int)src->height : 1);
    gst_structure_fixate_field_nearest_fraction(structure, "framerate", 0, 1);
    return GST_BASE_SRC_CLASS(gst_quillet_src_parent_class)->fixate(base, caps);
}

/* Whether the caps say this size, or were set for it now. */
static gboolean gst_quillet_src_follow_size(GstQuilletSrc* src, guint32 width, guint32 height) {
    /* An unchanged size sends no new caps, so a run of same-size frames sets caps once. */
    if (width == src->width && height == src->height) return TRUE;
    GST_OBJECT_LOCK(src);
    const gint fps_n = src->fps_n;
    const gint fps_d = src->fps_d;
    GST_OBJECT_UNLOCK(src);
    /* The frame-rate property goes into the caps as it stands at this size change; 0/1 is
       GStreamer's variable rate. */
    GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "RGBA", "width", G_TYPE_INT,
                                        (int)width, "height", G_TYPE_INT, (int)height, "framerate",
                                        GST_TYPE_FRACTION, fps_n, fps_d, NULL);
    const gboolean set = gst_base_src_set_caps(GST_BASE_SRC(src), caps);
    gst_caps_unref(caps);
    /* On failure the stored size stays as it was, so the next frame of this size tries to set caps
       again. */
    if (!set) return FALSE;
    GST_INFO_OBJECT(src, "frames of %u x %u", width, height);
    src->width = width;
    src->height = height;
    return TRUE;
}

/* The buffer's time: when the writer says its pixels were done, carried over from the stamp clock
 * to the pipeline's clock by reading both back to back (with GStreamer's monotonic system clock
 * the two are one); else the clock's time now. A frame taken as it was, mid-write, is timed now:
 * its header still carries the stamp of the frame before. As running time, never before the last. */
static GstClockTime gst_quillet_src_frame_time(GstQuilletSrc* src, const quillet_copy_frame* frame) {
    GstClock* clock = gst_element_get_clock(GST_ELEMENT(src));
    /* Without a clock, as before the element plays, the buffer gets no time. */
    if (!clock) return GST_CLOCK_TIME_NONE;
    const GstClockTime base_time = gst_element_get_base_time(GST_ELEMENT(src));
    const GstClockTime clock_now = gst_clock_get_time(clock);
    gst_object_unref(clock);
    GstClockTime taken = clock_now;
    if (frame && frame->has_written && frame->whole) {
        /* Age of the frame on the stamp clock. For example, a frame written 3 ms ago with the
           pipeline clock at 10 s is taken at 9.997 s. */
        const int64_t age = quillet_copy_stamp_clock_now() - frame->written_ns;
        /* A negative age (a stamp ahead of now), or one longer than the clock's whole reading, is
           ignored, so taken never goes below zero. */
        if (age >= 0 && (GstClockTime)age <= clock_now) taken = clock_now - (GstClockTime)age;
    }
    /* Clock time minus base time gives running time, clamped to 0 for a frame older than the
       element's start. */
    GstClockTime running = taken > base_time ? taken - base_time : 0;
    /* Keeps times strictly increasing: after a push at 5000 ns, a frame computed at or before it
       gets 5001 ns. */
    if (GST_CLOCK_TIME_IS_VALID(src->last_pts) && running <= src->last_pts) running = src->last_pts + 1;
    return running;
}

/* Live, a frame is found within a poll of being written and timed by its writer's stamp; the source
 * holds no frames of its own, so downstream may wait as long as it needs. */
static gboolean gst_quillet_src_query(GstBaseSrc* base, GstQuery* query) {
    /* Reports the source as live, with a minimum latency of one poll period (2 ms) and no maximum. */
    if (GST_QUERY_TYPE(query) == GST_QUERY_LATENCY) {
        gst_query_set_latency(query, TRUE, QUILLET_SRC_POLL_NS, GST_CLOCK_TIME_NONE);
        return TRUE;
    }
    return GST_BASE_SRC_CLASS(gst_quillet_src_parent_class)->query(base, query);
}

/* Tells the bus of a refused block once, until it is over. */
static void gst_quillet_src_tell(GstQuilletSrc* src, quillet_copy_outcome outcome, const char* detail) {
    /* A not-ready block is warned of only after it has stayed so for the patience period. A run
       starting at t is told no earlier than t + 1 s. */
    if (outcome == QUILLET_COPY_NOT_READY) {
        const GstClockTime now = (GstClockTime)g_get_monotonic_time() * GST_USECOND;
        if (!GST_CLOCK_TIME_IS_VALID(src->not_ready_since)) src->not_ready_since = now;
        if (now - src->not_ready_since < QUILLET_SRC_NOT_READY_PATIENCE_NS) return;
    } else {
        /* Any other outcome ends a not-ready run, so the patience period starts over at the next
           one. */
        src->not_ready_since = GST_CLOCK_TIME_NONE;
        if (!quillet_copy_outcome_is_refusal(outcome)) {
            /* Only a copy lifts a warning. A no-new-frame or other non-refusal leaves warned set,
               so the same refusal after a quiet spell is not told again. */
            if (src->warned >= 0 && outcome == QUILLET_COPY_COPIED) {
                GST_ELEMENT_INFO(src, RESOURCE, READ, ("Channel frames are taken again"), (NULL));
                src->warned = -1;
            }
            return;
        }
    }
    /* The same refusal repeated stays silent; a different one replaces it and is told. */
    if (src->warned == (gint)outcome) return;
    src->warned = (gint)outcome;
    GST_ELEMENT_WARNING(src, RESOURCE, READ, ("Channel \"%s\": %s", src->channel, quillet_copy_outcome_text(outcome)),
                        ("%s", detail && *detail ? detail : "no more is known"));
}

/* A frame taken as it was, because the writer never paused for a whole one: told now and then. */
static void gst_quillet_src_tell_possibly_torn(GstQuilletSrc* src, guint32 sequence) {
    GST_DEBUG_OBJECT(src, "frame %u handed on as it was, possibly torn", sequence);
    const gint64 now_us = g_get_monotonic_time();
    /* A torn_told_us of 0 means never told, so the first such frame is always told; after that, at
       most once each 60 s. */
    if (src->torn_told_us != 0 && now_us - src->torn_told_us < QUILLET_SRC_TORN_TOLD_EVERY_US) return;
    src->torn_told_us = now_us;
    GST_ELEMENT_INFO(src, RESOURCE, READ,
                     ("Channel \"%s\": no frame could be taken whole for 100 ms while new frames kept coming; a "
                      "frame is handed on as it is, possibly torn",
                      src->channel),
                     ("The writer never pauses between frames; such buffers carry the CORRUPTED flag"));
}

/* Waits until `deadline` on the monotonic clock or an unlock; FALSE on an unlock. */
static gboolean gst_quillet_src_wait(GstQuilletSrc* src, gint64 deadline_us) {
    g_mutex_lock(&src->lock);
    /* The loop guards against spurious wakeups; g_cond_wait_until returns FALSE once the deadline
       passes, which ends it. */
    while (!src->flushing && g_get_monotonic_time() < deadline_us) {
        if (!g_cond_wait_until(&src->wake, &src->lock, deadline_us)) break;
    }
    /* Reaching the deadline returns TRUE so create tries the block again; only a flush returns
       FALSE. */
    const gboolean go_on = !src->flushing;
    g_mutex_unlock(&src->lock);
    return go_on;
}

static GstFlowReturn gst_quillet_src_push_frame(GstQuilletSrc* src, GstBuffer* buffer, GstClockTime pts,
                                                GstBuffer** out) {
    /* With do-timestamp the base class times the buffer by the clock as it leaves. */
    GST_BUFFER_PTS(buffer) = gst_base_src_get_do_timestamp(GST_BASE_SRC(src)) ? GST_CLOCK_TIME_NONE : pts;
    /* Raw frames have no decode order apart from presentation. */
    GST_BUFFER_DTS(buffer) = GST_CLOCK_TIME_NONE;
    GST_OBJECT_LOCK(src);
    const gint fps_n = src->fps_n;
    const gint fps_d = src->fps_d;
    GST_OBJECT_UNLOCK(src);
    /* One frame's time at the property rate, e.g. 33,333,333 ns at 30/1; at 0/1 the duration is
       left unknown. */
    GST_BUFFER_DURATION(buffer) =
        fps_n > 0 ? gst_util_uint64_scale_int(GST_SECOND, fps_d, fps_n) : GST_CLOCK_TIME_NONE;
    /* last_pts follows the computed time even when do-timestamp keeps it off the buffer, so the
       strictly-increasing rule holds either way. */
    if (GST_CLOCK_TIME_IS_VALID(pts)) src->last_pts = pts;
    /* last holds its own reference so the frame can be repeated later; the reference given through
       out passes to the base class. */
    gst_buffer_replace(&src->last, buffer);
    *out = buffer;
    return GST_FLOW_OK;
}

static GstFlowReturn gst_quillet_src_create(GstPushSrc* push, GstBuffer** out) {
    GstQuilletSrc* src = GST_QUILLET_SRC(push);
    char detail[QUILLET_SRC_DETAIL_BYTES];
    /* The frame-rate repeat is measured from the start of this create call. */
    gint64 last_push_us = g_get_monotonic_time();
    for (;;) {
        /* pending outlives tries that took nothing, so a new buffer is allocated only after a push
           or a resize. */
        if (!src->pending) {
            /* Before any frame the size is unknown, so a 4-byte buffer is offered and the reader
               answers buffer-too-small with the real size; 1920 x 1080 then needs 8,294,400 bytes. */
            const gsize size = src->width && src->height ? (gsize)src->width * src->height * 4 : 4;
            src->pending = gst_buffer_new_allocate(NULL, size, NULL);
            src->pending_size = size;
        }
        GstMapInfo map;
        if (!gst_buffer_map(src->pending, &map, GST_MAP_WRITE)) {
            GST_ELEMENT_ERROR(src, RESOURCE, FAILED, ("Cannot write into a buffer"), (NULL));
            return GST_FLOW_ERROR;
        }
        quillet_copy_frame frame;
        /* map.size is the capacity handed to the reader, not pending_size. */
        const quillet_copy_outcome outcome =
            quillet_copy_reader_copy(src->reader, map.data, map.size, &frame, detail, sizeof detail);
        /* Unmapped before anything else, so the buffer can be resized, freed or pushed below. */
        gst_buffer_unmap(src->pending, &map);
        /* Every outcome is told, copies included; that is how a standing warning is lifted. */
        gst_quillet_src_tell(src, outcome, detail);
        quillet_copy_counts counts;
        quillet_copy_reader_counts(src->reader, &counts);
        GST_OBJECT_LOCK(src);
        src->counts = counts;
        GST_OBJECT_UNLOCK(src);
        /* The failed try's frame carries the size to allocate, e.g. 640 x 480 needs 1,228,800
           bytes; the loop tries again at once, without waiting. */
        if (outcome == QUILLET_COPY_BUFFER_TOO_SMALL) {
            gst_clear_buffer(&src->pending);
            const gsize size = (gsize)frame.width * frame.height * 4;
            src->pending = gst_buffer_new_allocate(NULL, size, NULL);
            src->pending_size = size;
            continue;
        }
        if (outcome == QUILLET_COPY_COPIED) {
            const gsize size = (gsize)frame.width * frame.height * 4;
            /* Cuts the buffer to exactly width x height x 4, so it holds one frame and no spare
               bytes. */
            if (size != src->pending_size) gst_buffer_set_size(src->pending, (gssize)size);
            /* Caps are set before the buffer leaves, so downstream receives caps matching this
               frame's size ahead of it. */
            if (!gst_quillet_src_follow_size(src, frame.width, frame.height)) {
                GST_ELEMENT_ERROR(src, CORE, NEGOTIATION, ("Frames of %u x %u cannot go downstream", frame.width,
                                                           frame.height),
                                  (NULL));
                return GST_FLOW_NOT_NEGOTIATED;
            }
            /* Ownership passes to the push, and the next try allocates afresh. */
            GstBuffer* buffer = src->pending;
            src->pending = NULL;
            src->pending_size = 0;
            GST_LOG_OBJECT(src, "frame %d", frame.sequence);
            GST_OBJECT_LOCK(src);
            src->pushed++;
            GST_OBJECT_UNLOCK(src);
            /* A frame not taken whole is still pushed, flagged so downstream can tell. */
            if (!frame.whole) {
                GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_CORRUPTED);
                gst_quillet_src_tell_possibly_torn(src, (guint32)frame.sequence);
            }
            return gst_quillet_src_push_frame(src, buffer, gst_quillet_src_frame_time(src, &frame), out);
        }
        /* Nothing new: the last frame again when the frame rate asks for one, else wait a moment. */
        GST_OBJECT_LOCK(src);
        const gint fps_n = src->fps_n;
        const gint fps_d = src->fps_d;
        GST_OBJECT_UNLOCK(src);
        /* The next look at the block is one poll period (2 ms) away. */
        gint64 deadline_us = g_get_monotonic_time() + (gint64)(QUILLET_SRC_POLL_NS / GST_USECOND);
        /* A repeat needs a non-zero rate and a frame already pushed. At 30/1, with no new frame
           33,333 us after this call began, the last frame goes out again. */
        if (fps_n > 0 && src->last) {
            const gint64 repeat_us = last_push_us + (gint64)gst_util_uint64_scale_int(G_USEC_PER_SEC, fps_d, fps_n);
            if (g_get_monotonic_time() >= repeat_us) {
                /* A copy, so its times can be set without touching the buffer already pushed. */
                GstBuffer* again = gst_buffer_copy(src->last);
                GST_OBJECT_LOCK(src);
                src->repeated++;
                GST_OBJECT_UNLOCK(src);
                /* Repeats carry no writer stamp, so they are timed by the clock now. */
                return gst_quillet_src_push_frame(src, again, gst_quillet_src_frame_time(src, NULL), out);
            }
            /* Waits no longer than the repeat time, so a repeat is never up to a poll period late. */
            if (repeat_us < deadline_us) deadline_us = repeat_us;
        }
        /* An unlock during the wait ends create with FLUSHING. */
        if (!gst_quillet_src_wait(src, deadline_us)) return GST_FLOW_FLUSHING;
    }
}

static void gst_quillet_src_finalize(GObject* object) {
    GstQuilletSrc* src = GST_QUILLET_SRC(object);
    /* Repeats stop's releases, for an element finalized without being stopped; after a stop the
       pointers are NULL and nothing is released twice. */
    quillet_copy_reader_free(src->reader);
    gst_quillet_src_drop_buffers(src);
    g_free(src->channel);
    g_mutex_clear(&src->lock);
    g_cond_clear(&src->wake);
    G_OBJECT_CLASS(gst_quillet_src_parent_class)->finalize(object);
}

static void gst_quillet_src_class_init(GstQuilletSrcClass* klass) {
    GObjectClass* object_class = G_OBJECT_CLASS(klass);
    GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
    GstBaseSrcClass* base_class = GST_BASE_SRC_CLASS(klass);
    GstPushSrcClass* push_class = GST_PUSH_SRC_CLASS(klass);

    object_class->set_property = gst_quillet_src_set_property;
    object_class->get_property = gst_quillet_src_get_property;
    object_class->finalize = gst_quillet_src_finalize;
    g_object_class_install_property(
        object_class, PROP_CHANNEL,
        g_param_spec_string("channel", "Channel",
                            "The channel to read: the scene key its companion was started with. The source "
                            "waits for a channel that has no frames yet",
                            NULL, G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY));
    /* The range runs from 0/1 to G_MAXINT/1, with 0/1 as the default. */
    g_object_class_install_property(
        object_class, PROP_FRAMERATE,
        gst_param_spec_fraction("framerate", "Frame rate",
                                "0/1: one buffer for each new frame the companion writes. Above: the last frame is "
                                "pushed again whenever no new one came for a frame's time, so a still channel "
                                "keeps this rate",
                                0, 1, G_MAXINT, 1, 0, 1,
                                G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY));
    g_object_class_install_property(
        object_class, PROP_STATS,
        g_param_spec_boxed("stats", "Statistics",
                           "Since the source started: pushed (new frames), repeated (for the frame rate), "
                           "put-off (tries that found a frame being written), thrown-away (copies of a frame that "
                           "changed while it was copied), possibly-torn (frames handed on as they were because "
                           "the writer never paused: after 100 ms without a whole frame, one is taken anyway)",
                           GST_TYPE_STRUCTURE, G_PARAM_READABLE | G_PARAM_STATIC_STRINGS));

    gst_element_class_set_static_metadata(
        element_class, "Quillet frame block source", "Source/Video",
        "Takes the frames a Quillet companion writes into its channel's frame block, whole and top row "
        "first, as live RGBA video, one buffer per new frame, timed by the writer's stamp when it has one. "
        "Watch a channel: quilletsrc channel=NAME ! videoconvert ! autovideosink. Record it: quilletsrc "
        "channel=NAME framerate=30/1 ! videoconvert ! x264enc ! matroskamux ! filesink location=out.mkv. "
        "Carry it to another machine: quilletsrc channel=NAME ! rtpgstpay mtu=64000 ! udpsink host=... port=5004, "
        "and there udpsrc port=5004 caps=application/x-rtp,media=application,clock-rate=90000,encoding-name=X-GST "
        "! rtpgstdepay ! quilletsink channel=NAME. A writer that never pauses: a frame every 100 ms, flagged "
        "CORRUPTED",
        "Quillet");
    gst_element_class_add_static_pad_template(element_class, &src_template);

    /* negotiate and fixate let caps come from the frames, the unlock pair makes create's waits
       breakable, and query answers the latency question. */
    base_class->start = GST_DEBUG_FUNCPTR(gst_quillet_src_start);
    base_class->stop = GST_DEBUG_FUNCPTR(gst_quillet_src_stop);
    base_class->unlock = GST_DEBUG_FUNCPTR(gst_quillet_src_unlock);
    base_class->unlock_stop = GST_DEBUG_FUNCPTR(gst_quillet_src_unlock_stop);
    base_class->negotiate = GST_DEBUG_FUNCPTR(gst_quillet_src_negotiate);
    base_class->fixate = GST_DEBUG_FUNCPTR(gst_quillet_src_fixate);
    base_class->query = GST_DEBUG_FUNCPTR(gst_quillet_src_query);
    push_class->create = GST_DEBUG_FUNCPTR(gst_quillet_src_create);
}

static void gst_quillet_src_init(GstQuilletSrc* src) {
    src->channel = NULL;
    src->fps_n = 0;
    src->fps_d = 1;
    src->reader = NULL;
    g_mutex_init(&src->lock);
    g_cond_init(&src->wake);
    src->flushing = FALSE;
    src->pending = NULL;
    src->pending_size = 0;
    src->last = NULL;
    src->last_pts = GST_CLOCK_TIME_NONE;
    src->width = 0;
    src->height = 0;
    src->warned = -1;
    src->not_ready_since = GST_CLOCK_TIME_NONE;
    src->torn_told_us = 0;
    src->pushed = 0;
    src->repeated = 0;
    memset(&src->counts, 0, sizeof src->counts);
    /* As a live source it produces only in PLAYING; the TIME format matches the running times
       frame_time gives. */
    gst_base_src_set_live(GST_BASE_SRC(src), TRUE);
    gst_base_src_set_format(GST_BASE_SRC(src), GST_FORMAT_TIME);
}

/* Called from the plug-in's init next to the sink's registration; the debug category is set up
   before any element can be made. */
gboolean gst_quillet_src_register(GstPlugin* plugin) {
    GST_DEBUG_CATEGORY_INIT(quillet_src_debug, "quilletsrc", 0, "Quillet frame block source");
    return gst_element_register(plugin, "quilletsrc", GST_RANK_NONE, GST_TYPE_QUILLET_SRC);
}
