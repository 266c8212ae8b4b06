#pragma once
// What the programs tell about their own process.

#include <chrono>

namespace apps {

// The system's id of this process.
long ProcessId();
// Whether standard error goes to a terminal, where a progress line may be redrawn.
bool StandardErrorIsTerminal();
// The processor time the calling thread has used so far: time it ran, not time it waited for a
// processor. (On Windows it advances in steps of the system's clock tick.)
std::chrono::nanoseconds ThreadProcessorTime();

}  // namespace apps
