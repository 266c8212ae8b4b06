/* Writes RGBA frames into the shared frame block that a Quillet source shows.
 *
 *     int error = 0;
 *     quillet_writer* writer = quillet_writer_open(channel, &error);
 *     if (!writer) { fprintf(stderr, "%s\n", quillet_strerror(error)); return 1; }
 *     quillet_writer_write_rgba(writer, width, height, pixels, width * 4);
 *     quillet_writer_close(writer);
 *
 * `channel` is the last argument the plug-in starts its companion with. A writer creates the
 * channel's block or opens the one that exists, holds it until it is closed, and writes each frame
 * in three steps: it marks the frame in the block as being written ("writing=1" in the header),
 * writes the pixels, and then the header that announces them, marked whole ("writing=0") and
 * stamped with the time the pixels were done ("written=NS", on quillet_clock_now()) and, when the
 * program gave one, the time the picture was captured ("captured=NS"). A reader never takes a marked
 * frame for a whole one. The block's name goes when its last holder closes it. A block the writer
 * makes is given all its memory then: when shared memory is full, opening fails with
 * QUILLET_ERROR_OPEN and quillet_last_error_message() begins "no space left for the frame block
 * (shared memory is full)", and a later open succeeds once there is room.
 * docs/frame-block.md describes the block.
 *
 * On POSIX systems the first writer opened installs a SIGBUS handler for the whole process, so that a
 * block shrunk by another process under a write makes that write fail with QUILLET_ERROR_WRITE
 * instead of killing the program. A bus error anywhere else goes on to the handler that was in
 * place before, or to the default action. A handler the program installs later is put behind the
 * writer's at its next write, and gets the bus errors that are not the writer's.
 *
 * A writer is used by one thread at a time; different writers are independent. No function keeps a
 * pointer it was given after it returns. Build with `pkg-config --cflags --libs quillet-writer`, or
 * in CMake with `find_package(QuilletWriter 1.0 CONFIG REQUIRED)` and the target
 * `QuilletWriter::quillet-writer`. quillet/companion.h adds what a companion needs besides: the claim
 * on its channel and the watch on its host.
 */
#ifndef QUILLET_WRITER_H
#define QUILLET_WRITER_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#if defined(QUILLET_WRITER_BUILDING)
#define QUILLET_WRITER_API __declspec(dllexport)
#else
#define QUILLET_WRITER_API __declspec(dllimport)
#endif
#else
#define QUILLET_WRITER_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The library's version, the one place it is written: the build takes it from here for the shared
 * library's version, its package and its pkg-config file. QUILLET_WRITER_VERSION is one number,
 * MAJOR * 10000 + MINOR * 100 + PATCH (1.1.0 is 10100), for #if and for comparing with
 * quillet_writer_version().
 *   1.1  quillet_clock_now, quillet_writer_set_capture_time: frames stamped when written and captured.
 *   1.2  quillet/companion.h: the channel claim (one copy per channel) and the host watch; the
 *        results QUILLET_ERROR_CLAIM_TAKEN, QUILLET_ERROR_CLAIM and QUILLET_ERROR_HOST_GONE. */
#define QUILLET_WRITER_VERSION_MAJOR 1
#define QUILLET_WRITER_VERSION_MINOR 2
#define QUILLET_WRITER_VERSION_PATCH 0
#define QUILLET_WRITER_VERSION \
    (QUILLET_WRITER_VERSION_MAJOR * 10000 + QUILLET_WRITER_VERSION_MINOR * 100 + QUILLET_WRITER_VERSION_PATCH)

/* The block: 8,388,608 bytes, of which the pixels may take all but the 1024-byte header. */
#define QUILLET_BLOCK_SIZE 8388608u
#define QUILLET_MAX_PIXEL_BYTES 8387584u
/* The most pixels a frame may have (QUILLET_MAX_PIXEL_BYTES / 4): the longest side, and the bound of
 * width * height. A plain number, so that it can be turned into text. */
#define QUILLET_MAX_PIXELS 2096896

/* Results. Every function that returns an int returns QUILLET_OK or one of these. */
enum quillet_result {
    QUILLET_OK = 0,
    QUILLET_ERROR_NULL_ARGUMENT = 1,  /* a pointer that must not be null was null */
    QUILLET_ERROR_CHANNEL_EMPTY = 2,  /* the channel name is empty */
    QUILLET_ERROR_CHANNEL_TOO_LONG = 3, /* the block's name would be longer than the system takes */
    QUILLET_ERROR_CHANNEL_NOT_UTF8 = 4, /* the channel name is not valid UTF-8 */
    QUILLET_ERROR_FRAME_SIZE = 5,     /* width or height is 0, or the pixels do not fit the block */
    QUILLET_ERROR_STRIDE = 6,         /* the stride is shorter than a row (width * 4 bytes) */
    QUILLET_ERROR_OPEN = 7,           /* the block cannot be created or opened (taken by another user's
                                       * block, or no space left: quillet_last_error_message says;
                                       * worth trying again later) */
    QUILLET_ERROR_WRITE = 8,          /* the block cannot be written (it may have been shrunk) */
    QUILLET_ERROR_OUT_OF_MEMORY = 9,
    QUILLET_ERROR_CLAIM_TAKEN = 10,   /* another copy holds the channel (quillet/companion.h). Since 1.2 */
    QUILLET_ERROR_CLAIM = 11,         /* no claim can be made: quillet_last_error_message says why. Since 1.2 */
    QUILLET_ERROR_HOST_GONE = 12      /* the host process ended (quillet/companion.h). Since 1.2 */
};

typedef struct quillet_writer quillet_writer;

/* Creates or opens the block of `channel_utf8`. Returns the writer, or null with `*error` (when
 * `error` is not null) set to the reason. */
QUILLET_WRITER_API quillet_writer* quillet_writer_open(const char* channel_utf8, int* error);

/* Writes one frame of `width` x `height` pixels, 4 bytes R, G, B, A each, given top row first as
 * image libraries hold them; rows start `stride_bytes` apart (0: width * 4). The block holds the
 * bottom row first, and the writer turns the rows over on the way. Then writes the header with the
 * next frame sequence number. Returns QUILLET_OK or an error; on an error the block is unchanged
 * unless the error is QUILLET_ERROR_WRITE. */
QUILLET_WRITER_API int quillet_writer_write_rgba(quillet_writer* writer, uint32_t width, uint32_t height,
                                                 const void* pixels, size_t stride_bytes);

/* The same for pixels given bottom row first, as a read-back from a graphics card gives them. */
QUILLET_WRITER_API int quillet_writer_write_rgba_bottom_up(quillet_writer* writer, uint32_t width,
                                                           uint32_t height, const void* pixels,
                                                           size_t stride_bytes);

/* Nanoseconds on the clock of frame stamps: CLOCK_MONOTONIC on Linux, the performance counter on
 * Windows. Every process of the machine reads the same clock. Since 1.1. */
QUILLET_WRITER_API int64_t quillet_clock_now(void);

/* The time the next frame's picture was captured, in nanoseconds of quillet_clock_now(). It goes
 * with the next write call only, whatever its result; a negative value gives that frame no
 * capture stamp. Returns QUILLET_OK, or QUILLET_ERROR_NULL_ARGUMENT for a null writer. Since 1.1. */
QUILLET_WRITER_API int quillet_writer_set_capture_time(quillet_writer* writer, int64_t captured_ns);

/* The sequence number of the last frame written: after opening, the one found in the block (so the
 * numbering continues across restarts), or -1 when there was none. -1 for a null writer. */
QUILLET_WRITER_API int32_t quillet_writer_sequence(const quillet_writer* writer);

/* Lets go of the block and frees the writer; the block's name goes once no process holds it.
 * A null writer is ignored. */
QUILLET_WRITER_API void quillet_writer_close(quillet_writer* writer);

/* QUILLET_WRITER_VERSION of the library in use, which may be newer than the header a program was
 * built with (the same MAJOR keeps every call of the older ones). */
QUILLET_WRITER_API int quillet_writer_version(void);

/* A short English text for a result code; never null. */
QUILLET_WRITER_API const char* quillet_strerror(int error);

/* The system's account of the last failure in the calling thread (for QUILLET_ERROR_OPEN and
 * QUILLET_ERROR_WRITE), or an empty text; valid until the thread's next call. */
QUILLET_WRITER_API const char* quillet_last_error_message(void);

#ifdef __cplusplus
}
#endif

#endif /* QUILLET_WRITER_H */
