#pragma once
// Turns SIGINT, SIGTERM and SIGHUP (on Windows: Ctrl-C, Ctrl-Break, closing the console) into a
// flag that a program's main loop polls, so it can stop cleanly. SIGPIPE no longer ends the
// program: a write to a closed pipe fails with EPIPE instead.

#include <atomic>

namespace apps {

// Installs the handlers (once) and returns the flag they set.
const std::atomic<bool>& StopRequestedOnSignal();

// The same for a program that runs unattended (the demo companion): a hang-up (SIGHUP) stops it
// too, and a broken pipe (SIGPIPE) is ignored, so a write to an output nobody reads any more fails
// instead of ending the process before it has cleaned up. (On Windows as StopRequestedOnSignal.)
const std::atomic<bool>& StopRequestedOnSignalOrHangUp();

}  // namespace apps
