/* libquillet-writer through its C interface, with nothing but the C library and the system: the
 * version, the channels it refuses, one frame read back from the block, a frame too large. */
#define _POSIX_C_SOURCE 200809L

#include <quillet/writer.h>

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

static int failures = 0;

static void check(int ok, const char* what) {
    printf("%s: %s\n", ok ? "ok" : "FAILED", what);
    if (!ok) ++failures;
}

struct refused_channel {
    const char* name;
    const char* channel;
    int error;
};

static void check_refused_channels(void) {
    static char too_long[248];
    memset(too_long, 'x', sizeof too_long - 1); /* "PCQuillet" and 247 bytes: one past the system's 255 */
    const struct refused_channel cases[] = {
        {"an empty channel is refused", "", QUILLET_ERROR_CHANNEL_EMPTY},
        {"a channel that is not UTF-8 is refused", "\xED\xB2\x80", QUILLET_ERROR_CHANNEL_NOT_UTF8},
        {"a channel too long for the system is refused", too_long, QUILLET_ERROR_CHANNEL_TOO_LONG},
        {"no channel is refused", NULL, QUILLET_ERROR_NULL_ARGUMENT},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        int error = QUILLET_OK;
        quillet_writer* writer = quillet_writer_open(cases[i].channel, &error);
        check(writer == NULL && error == cases[i].error, cases[i].name);
        quillet_writer_close(writer);
    }
}

/* `header` is `fields` followed by a stamp from `earliest` to `latest` and its NUL. */
static int whole_header_with_stamp(const char* header, const char* fields, int64_t earliest, int64_t latest) {
    const size_t length = strlen(fields);
    if (strncmp(header, fields, length) != 0) return 0;
    const size_t digits = strspn(header + length, "0123456789");
    if (digits < 1 || digits > 18 || header[length + digits] != '\0') return 0; /* 18: no overflow below */
    int64_t stamp = 0;
    for (size_t i = 0; i < digits; ++i) stamp = stamp * 10 + (header[length + i] - '0');
    return earliest <= stamp && stamp <= latest;
}

/* One 2 x 2 frame, then the block as a reader maps it: the header and the pixels behind it. */
static void check_frame_read_back(void) {
    char channel[64];
    char object_name[80];
    snprintf(channel, sizeof channel, "{standalone-%ld}", (long)getpid());
    snprintf(object_name, sizeof object_name, "/PCQuillet%s", channel); /* nothing in it is escaped */
    static const unsigned char pixels[2 * 2 * 4] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 9, 9, 9, 255};

    int error = QUILLET_OK;
    quillet_writer* writer = quillet_writer_open(channel, &error);
    check(writer != NULL, "a GUID-like channel opens");
    if (!writer) {
        printf("  %s: %s\n", quillet_strerror(error), quillet_last_error_message());
        return;
    }
    const int64_t before = quillet_clock_now();
    check(quillet_writer_write_rgba(writer, 2, 2, pixels, 0) == QUILLET_OK, "a 2 x 2 frame is written");
    const int64_t after = quillet_clock_now();
    check(quillet_writer_write_rgba(writer, 2048, 1024, pixels, 0) == QUILLET_ERROR_FRAME_SIZE,
          "a 2048 x 1024 frame, larger than the block, is refused");

    const int fd = shm_open(object_name, O_RDONLY, 0);
    check(fd >= 0, "the block exists under its object name");
    if (fd >= 0) {
        const size_t length = QUILLET_BLOCK_SIZE - QUILLET_MAX_PIXEL_BYTES + sizeof pixels;
        const unsigned char* view = mmap(NULL, length, PROT_READ, MAP_SHARED, fd, 0);
        close(fd);
        check(view != MAP_FAILED, "the block maps");
        if (view != MAP_FAILED) {
            const char* header = (const char*)view;
            check(whole_header_with_stamp(header, "0|quillet|2|2|rgba|frame|writing=0|written=", before, after),
                  "the header is \"0|quillet|2|2|rgba|frame|writing=0|written=\" and the time of the write");
            /* The block holds the picture's bottom row first. */
            const unsigned char* block_pixels = view + (QUILLET_BLOCK_SIZE - QUILLET_MAX_PIXEL_BYTES);
            const size_t row = sizeof pixels / 2;
            check(memcmp(block_pixels, pixels + row, row) == 0 && memcmp(block_pixels + row, pixels, row) == 0,
                  "the pixels follow the header, bottom row first");
            munmap((void*)view, length);
        }
    }
    quillet_writer_close(writer);
}

int main(void) {
    check(quillet_writer_version() == QUILLET_WRITER_VERSION, "the library's version is the header's");
    check_refused_channels();
    check_frame_read_back();
    if (failures) printf("%d FAILED\n", failures);
    return failures ? 1 : 0;
}
