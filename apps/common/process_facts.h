#pragma once
// What the programs tell about their own process.

namespace apps {

// The system's id of this process.
long ProcessId();
// Whether standard error goes to a terminal, where a progress line may be redrawn.
bool StandardErrorIsTerminal();

}  // namespace apps
