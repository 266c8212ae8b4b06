/* What a companion needs besides its writer: one copy per channel (the claim) and a watch on the
 * host that started it, so the companion ends within moments of the host. Since 1.2.
 *
 *     int error = 0, gone = 0;
 *     quillet_host_watch* host = quillet_host_watch_open(host_pid, 0, &error);
 *     quillet_claim* claim = quillet_claim_channel(channel, 3000, host, &error);
 *     if (!claim) { fprintf(stderr, "%s\n", quillet_last_error_message()); return 0; }
 *     while (!gone) { ...write a frame...; quillet_host_watch_wait(host, 33, &gone); }
 *     quillet_claim_release(claim);
 *     quillet_host_watch_close(host);
 *
 * The claim is one per channel and user. On POSIX systems it is an exclusive flock on a 0600 file
 * in a folder of this user's own that no other user can reach ($XDG_RUNTIME_DIR, else
 * ~/.cache/quillet, else quillet-UID in the temporary folder), named
 * "quillet-companion-HHHH.lock" from a hash of the whole channel (docs/frame-block.md gives the
 * rule, which the Python module follows, so C and Python companions exclude each other). On
 * Windows it is a mutex of that name in the session's namespace. The system lets go of it when
 * the process ends, however it ends.
 *
 * The watch uses a process descriptor (pidfd_open) on Linux, else the process table, where a host
 * that has ended but not been reaped (a zombie) counts as gone; on Windows a process handle.
 */
#ifndef QUILLET_COMPANION_H
#define QUILLET_COMPANION_H

#include <stdint.h>

#include "quillet/writer.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct quillet_host_watch quillet_host_watch;
typedef struct quillet_claim quillet_claim;

/* For quillet_host_watch_open: watch through the process table only, as on a system that forbids
 * process descriptors. */
#define QUILLET_HOST_WATCH_PROCESS_TABLE 1u

/* Starts watching process `host_pid` (the second argument a companion is started with). A process
 * that started after the caller is not the host that started it: its id was given again, and the
 * host counts as gone, as does an id of no process. Returns null only for a bad argument or no
 * memory, with `*error` (when `error` is not null) set. `flags`: 0 or
 * QUILLET_HOST_WATCH_PROCESS_TABLE. */
QUILLET_WRITER_API quillet_host_watch* quillet_host_watch_open(int64_t host_pid, unsigned flags,
                                                               int* error);

/* Waits up to `wait_ms` milliseconds (0: only looks) for the host to end and sets `*gone` to 1 once
 * it has, else 0. Returns early, with `*gone` 0, when a signal arrives, so that the caller can act
 * on it. Returns QUILLET_OK, or QUILLET_ERROR_NULL_ARGUMENT. */
QUILLET_WRITER_API int quillet_host_watch_wait(quillet_host_watch* watch, int wait_ms, int* gone);

/* Stops the watch and frees it; null is ignored. */
QUILLET_WRITER_API void quillet_host_watch_close(quillet_host_watch* watch);

/* Claims `channel_utf8` for this program. When another copy holds it, tries again for up to
 * `wait_ms` milliseconds (a new copy started just before an old one ends gets the channel), pausing
 * on `host` when it is not null: the wait then ends as soon as the host does. Returns the claim, or
 * null with `*error` set to:
 *   QUILLET_ERROR_CLAIM_TAKEN  another copy holds the channel; quillet_last_error_message() says
 *                              so, naming the other user when the claim is another user's;
 *   QUILLET_ERROR_HOST_GONE    the host ended during the wait;
 *   QUILLET_ERROR_CLAIM        no claim can be made here (no safe folder of this user's own: the
 *                              message says why); the companion may serve the channel unclaimed;
 *   QUILLET_ERROR_NULL_ARGUMENT, QUILLET_ERROR_CHANNEL_EMPTY, QUILLET_ERROR_OUT_OF_MEMORY. */
QUILLET_WRITER_API quillet_claim* quillet_claim_channel(const char* channel_utf8, int wait_ms,
                                                        quillet_host_watch* host, int* error);

/* Lets go of the claim (before the writer's block goes is best: a new copy may then take over at
 * once) and frees it; null is ignored. A claim whose file was removed and made anew by another
 * copy meanwhile leaves that copy's claim alone. */
QUILLET_WRITER_API void quillet_claim_release(quillet_claim* claim);

#ifdef __cplusplus
}
#endif

#endif /* QUILLET_COMPANION_H */
