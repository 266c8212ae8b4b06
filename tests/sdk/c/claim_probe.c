/* A C companion's claim, for the tests of other languages' claims: claims CHANNEL, waiting up to
 * WAIT_MS, and says "claimed" or "taken <message>" (or "failed <code> <message>") on a line; a
 * claim is held until standard input ends, then let go. Exit status 0 when it claimed. */
#include <quillet/companion.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: claim_probe CHANNEL WAIT_MS\n");
        return 2;
    }
    int error = QUILLET_OK;
    quillet_claim* claim = quillet_claim_channel(argv[1], atoi(argv[2]), NULL, &error);
    if (!claim) {
        if (error == QUILLET_ERROR_CLAIM_TAKEN) {
            printf("taken %s\n", quillet_last_error_message());
        } else {
            printf("failed %d %s\n", error, quillet_last_error_message());
        }
        return 1;
    }
    printf("claimed\n");
    fflush(stdout);
    while (getchar() != EOF) {
    }
    quillet_claim_release(claim);
    return 0;
}
