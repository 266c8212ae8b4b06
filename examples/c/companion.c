/* A minimal companion in C: draws a moving gradient into the source's frame block about 30 times
 * a second until the host process is gone, one copy per channel. The plug-in starts it as
 * Quillet.exe MODE HOST_PID CHANNEL. Build it against the installed writer library
 * (PKG_CONFIG_PATH=PREFIX/lib/pkgconfig for a library installed with cmake --install build
 * --prefix PREFIX); the program then finds the library where pkg-config found it:
 *   cc -std=c99 companion.c -o companion $(pkg-config --cflags --libs quillet-writer) -Wl,-rpath,$(pkg-config --variable=libdir quillet-writer)
 */
#include <quillet/companion.h>
#include <quillet/writer.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { WIDTH = 640, HEIGHT = 360 };
static uint8_t pixels[WIDTH * HEIGHT * 4]; /* top row first, 4 bytes R, G, B, A a pixel */

int main(int argc, char** argv) {
    if (argc < 4) return fprintf(stderr, "usage: %s MODE HOST_PID CHANNEL\n", argv[0]), 2;
    char channel[256] = ""; /* a channel holding spaces arrives as several arguments */
    for (int i = 3; i < argc; ++i) {
        const size_t used = strlen(channel);
        snprintf(channel + used, sizeof channel - used, "%s%s", i > 3 ? " " : "", argv[i]);
    }
    int error = QUILLET_OK, gone = 0;
    quillet_host_watch* host = quillet_host_watch_open(atoll(argv[2]), 0, &error);
    if (!host) return fprintf(stderr, "companion: %s\n", quillet_last_error_message()), 1;
    /* One copy per channel: a copy started while another serves it waits 3 s, then steps aside. */
    quillet_claim* claim = quillet_claim_channel(channel, 3000, host, &error);
    if (!claim && error != QUILLET_ERROR_CLAIM) {
        fprintf(stderr, "companion: %s; exiting\n", quillet_last_error_message());
        quillet_host_watch_close(host);
        return 0;
    }
    if (!claim)
        fprintf(stderr, "companion: warning: %s; serving it unclaimed\n", quillet_last_error_message());
    quillet_writer* writer = quillet_writer_open(channel, &error);
    for (unsigned frame = 0; writer && !gone; ++frame) {
        for (int i = 0; i < WIDTH * HEIGHT; ++i) { /* red moves, green grows downwards */
            uint8_t* pixel = pixels + i * 4;
            pixel[0] = (uint8_t)(i % WIDTH + frame), pixel[1] = (uint8_t)(i / WIDTH * 255 / HEIGHT);
            pixel[2] = 128, pixel[3] = 255;
        }
        error = quillet_writer_write_rgba(writer, WIDTH, HEIGHT, pixels, WIDTH * 4);
        if (error != QUILLET_OK) break;
        quillet_host_watch_wait(host, 33, &gone); /* the pause between frames ends with the host */
    }
    if (error != QUILLET_OK)
        fprintf(stderr, "%s: %s\n", quillet_strerror(error), quillet_last_error_message());
    quillet_writer_close(writer);
    quillet_claim_release(claim);
    quillet_host_watch_close(host);
    return error == QUILLET_OK ? 0 : 1;
}
