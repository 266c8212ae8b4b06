#pragma once
// Mappings of shared blocks whose faults are answered instead of ending the process.
//
// Another process may shrink a block under our mapping; touching a page past the new end raises
// SIGBUS. For a registered view the handler maps anonymous zero pages over the whole view in
// place and notes the fault: the access that faulted completes on zeros, the code around it runs
// to its end, and the owner learns of it afterwards. A fault anywhere else goes to the handler
// that was there before ours, or to the default action; one that comes back to us from there
// (a handler that passes on to ours what it does not own) takes the default action.

#include <cstddef>

namespace platform::posix {

// A registered view, as the signal handler sees it.
struct FaultingView;

// Registers a view; there is room for any number of them. Null only when no memory is left for
// the table: the view must not be used then.
FaultingView* RegisterFaultingView(void* address, std::size_t length, int protection);
// Call before the view is unmapped. Null is ignored.
void UnregisterFaultingView(FaultingView* view);
// True when a fault inside the view was answered since the last call; clears the note.
bool TakeViewFault(FaultingView* view);

// Installs our SIGBUS handler, or puts it back when someone replaced it since (the replacement
// then gets the faults that are not ours). One system call when ours is in place; never waits.
void EnsureFaultHandler();
// Puts back the handler that was there before ours, when ours is still the one installed, so no
// bus error reaches code that is about to be unloaded. A handler installed over ours since stays
// (it may pass faults on to ours: unload it first). Call once no view is registered; registering
// a view installs ours again.
void RemoveFaultHandler();

}  // namespace platform::posix
