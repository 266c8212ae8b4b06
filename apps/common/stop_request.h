#pragma once
// Turns SIGINT and SIGTERM (on Windows: Ctrl-C, Ctrl-Break, closing the console) into a flag that
// a program's main loop polls, so it can stop cleanly.

#include <atomic>

namespace apps {

// Installs the handlers (once) and returns the flag they set.
const std::atomic<bool>& StopRequestedOnSignal();

}  // namespace apps
