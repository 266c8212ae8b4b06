/* A minimal companion in C: draws a moving gradient into the source's frame block about 30 times
 * a second until the host process is gone. The plug-in starts it as Quillet.exe MODE HOST_PID
 * CHANNEL. Build: cc -std=c99 companion.c $(pkg-config --cflags --libs quillet-writer) */
#define _POSIX_C_SOURCE 200809L
#include <errno.h>
#include <quillet/writer.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

enum { WIDTH = 640, HEIGHT = 360 };
static uint8_t pixels[WIDTH * HEIGHT * 4]; /* top row first, 4 bytes R, G, B, A a pixel */

int main(int argc, char** argv) {
    if (argc < 4) return fprintf(stderr, "usage: %s MODE HOST_PID CHANNEL\n", argv[0]), 2;
    char channel[1024] = ""; /* a channel holding spaces arrives as several arguments */
    for (int i = 3; i < argc; ++i) {
        if (i > 3) strncat(channel, " ", sizeof channel - strlen(channel) - 1);
        strncat(channel, argv[i], sizeof channel - strlen(channel) - 1);
    }
    const pid_t host = (pid_t)atol(argv[2]);
    int error = QUILLET_OK;
    quillet_writer* writer = quillet_writer_open(channel, &error);
    if (!writer) return fprintf(stderr, "%s: %s\n", quillet_strerror(error), quillet_last_error_message()), 1;
    const struct timespec period = {0, 33333333};
    for (unsigned frame = 0; host > 0 && (kill(host, 0) == 0 || errno == EPERM); ++frame) {
        for (int y = 0; y < HEIGHT; ++y) {
            for (int x = 0; x < WIDTH; ++x) {
                uint8_t* pixel = pixels + (y * WIDTH + x) * 4;
                pixel[0] = (uint8_t)(x + frame);      /* red moves */
                pixel[1] = (uint8_t)(y * 255 / HEIGHT); /* green grows downwards */
                pixel[2] = 128;
                pixel[3] = 255;
            }
        }
        error = quillet_writer_write_rgba(writer, WIDTH, HEIGHT, pixels, WIDTH * 4);
        if (error != QUILLET_OK) break;
        nanosleep(&period, NULL);
    }
    if (error != QUILLET_OK) fprintf(stderr, "%s: %s\n", quillet_strerror(error), quillet_last_error_message());
    quillet_writer_close(writer);
    return error == QUILLET_OK ? 0 : 1;
}
