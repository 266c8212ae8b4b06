#pragma once
// Turns SIGINT, SIGTERM and SIGHUP (on Windows: Ctrl-C, Ctrl-Break, closing the console) into a
// flag that a program's main loop polls, so it can stop cleanly. SIGPIPE no longer ends the
// program: a write to a closed pipe fails with EPIPE instead.

#include <atomic>

namespace apps {

// Installs the handlers (once) and returns the flag they set.
const std::atomic<bool>& StopRequestedOnSignal();

}  // namespace apps
