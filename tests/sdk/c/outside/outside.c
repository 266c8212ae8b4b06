/* Prints the library's version and writes one frame to the channel it is given. */
#include <quillet/writer.h>

#include <stdio.h>

/* Exits 2 on a wrong argument count, 1 when opening or writing fails, and 0 after one frame is
   written. */
int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: outside CHANNEL\n");
        return 2;
    }
    /* The library's runtime version beside the header's compiled constant, for a caller to
       compare. */
    printf("%d %d\n", quillet_writer_version(), QUILLET_WRITER_VERSION);
    int error = QUILLET_OK;
    quillet_writer* writer = quillet_writer_open(argv[1], &error);
    if (!writer) {
        fprintf(stderr, "%s: %s\n", quillet_strerror(error), quillet_last_error_message());
        return 1;
    }
    /* A 2 × 2 RGBA picture, top row first, with alpha 255 everywhere. */
    static const unsigned char pixels[2 * 2 * 4] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 9, 9, 9, 255};
    error = quillet_writer_write_rgba(writer, 2, 2, pixels, 0);
    /* Closed before the write's result is checked, so the writer is released on both outcomes. */
    quillet_writer_close(writer);
    if (error != QUILLET_OK) {
        fprintf(stderr, "%s\n", quillet_strerror(error));
        return 1;
    }
    return 0;
}
