/* A minimal companion in C: draws a moving gradient into the source's frame block about 30 times
 * a second until the host process is gone. The plug-in starts it as Quillet.exe MODE HOST_PID
 * CHANNEL. Build it against the installed writer library (PKG_CONFIG_PATH=PREFIX/lib/pkgconfig
 * for a library installed with cmake --install build --prefix PREFIX); the program then finds
 * the library where pkg-config found it:
 *   cc -std=c99 companion.c -o companion $(pkg-config --cflags --libs quillet-writer) -Wl,-rpath,$(pkg-config --variable=libdir quillet-writer)
 */
#define _POSIX_C_SOURCE 200809L
#include <errno.h>
#include <quillet/writer.h>
#include <signal.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>

enum { WIDTH = 640, HEIGHT = 360 };
static uint8_t pixels[WIDTH * HEIGHT * 4]; /* top row first, 4 bytes R, G, B, A a pixel */

int main(int argc, char** argv) {
    if (argc < 4) return fprintf(stderr, "usage: %s MODE HOST_PID CHANNEL\n", argv[0]), 2;
    char channel[256] = ""; /* a channel holding spaces arrives as several arguments */
    for (int i = 3; i < argc; ++i) {
        const size_t used = strlen(channel);
        snprintf(channel + used, sizeof channel - used, "%s%s", i > 3 ? " " : "", argv[i]);
    }
    struct sockaddr_un claim = {AF_UNIX, ""}; /* one copy per channel: the first to bind wins */
    int length =
        snprintf(claim.sun_path + 1, sizeof claim.sun_path - 1, "quillet-companion:%s", channel);
    if (length > (int)sizeof claim.sun_path - 2) length = (int)sizeof claim.sun_path - 2;
    const socklen_t size = (socklen_t)(offsetof(struct sockaddr_un, sun_path) + 1 + (size_t)length);
    if (bind(socket(AF_UNIX, SOCK_STREAM, 0), (struct sockaddr*)&claim, size) != 0) return 0;
    const pid_t host = (pid_t)atol(argv[2]);
    int error = QUILLET_OK;
    quillet_writer* writer = quillet_writer_open(channel, &error);
    for (unsigned frame = 0; writer && host > 0 && (!kill(host, 0) || errno == EPERM); ++frame) {
        for (int i = 0; i < WIDTH * HEIGHT; ++i) { /* red moves, green grows downwards */
            uint8_t* pixel = pixels + i * 4;
            pixel[0] = (uint8_t)(i % WIDTH + frame), pixel[1] = (uint8_t)(i / WIDTH * 255 / HEIGHT);
            pixel[2] = 128, pixel[3] = 255;
        }
        error = quillet_writer_write_rgba(writer, WIDTH, HEIGHT, pixels, WIDTH * 4);
        if (error != QUILLET_OK) break;
        nanosleep(&(struct timespec){0, 33333333}, NULL);
    }
    if (error != QUILLET_OK)
        fprintf(stderr, "%s: %s\n", quillet_strerror(error), quillet_last_error_message());
    quillet_writer_close(writer);
    return error == QUILLET_OK ? 0 : 1;
}
