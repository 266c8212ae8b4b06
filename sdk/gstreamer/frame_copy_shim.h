/* The C face of the reader layer's frame copy (reader/frame_copy.h), for quilletsrc. */
#ifndef QUILLET_FRAME_COPY_SHIM_H
#define QUILLET_FRAME_COPY_SHIM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* What a copy came to: the reader layer's outcomes, in its order. */
typedef enum {
    QUILLET_COPY_COPIED,
    QUILLET_COPY_NO_NEW_FRAME,
    QUILLET_COPY_NOT_READY,
    QUILLET_COPY_BEING_WRITTEN,
    QUILLET_COPY_TORN,
    QUILLET_COPY_TAKEN,
    QUILLET_COPY_REFUSED,
    QUILLET_COPY_TOO_SMALL,
    QUILLET_COPY_BAD_HEADER,
    QUILLET_COPY_BUFFER_TOO_SMALL,
    QUILLET_COPY_WRITER_STOPPED
} quillet_copy_outcome;

typedef struct {
    int32_t sequence;
    uint32_t width;
    uint32_t height;
    int has_written; /* whether written_ns holds the writer's stamp */
    int64_t written_ns;
    int whole; /* 0: taken by force from a writer that never pauses, possibly torn */
} quillet_copy_frame;

/* Over a reader's life: frames put off while being written, copies thrown away because the frame
 * changed under them, copies handed on as they were. */
typedef struct {
    uint32_t put_off;
    uint32_t thrown_away;
    uint32_t possibly_torn;
} quillet_copy_counts;

typedef struct quillet_copy_reader quillet_copy_reader;

/* A reader of the channel's block, or NULL when no block can have that channel's name. It opens
 * the block only once its writer has made it, and never makes, resizes or removes one. */
quillet_copy_reader* quillet_copy_reader_new(const char* channel_utf8);
void quillet_copy_reader_free(quillet_copy_reader* reader);
/* Copies a whole new frame, top row first, into `buffer`; `detail` (at least 1 byte) says more of
 * a refusal. */
quillet_copy_outcome quillet_copy_reader_copy(quillet_copy_reader* reader, uint8_t* buffer, size_t capacity,
                                              quillet_copy_frame* frame, char* detail, size_t detail_size);
void quillet_copy_reader_counts(const quillet_copy_reader* reader, quillet_copy_counts* counts);
/* Whether the outcome means the block is refused, and a sentence for it. */
int quillet_copy_outcome_is_refusal(quillet_copy_outcome outcome);
const char* quillet_copy_outcome_text(quillet_copy_outcome outcome);
/* Now on the clock writers stamp frames by, in nanoseconds. */
int64_t quillet_copy_stamp_clock_now(void);
/* The most bytes of pixels a frame may have. */
size_t quillet_copy_max_pixel_bytes(void);

#ifdef __cplusplus
}
#endif

#endif
