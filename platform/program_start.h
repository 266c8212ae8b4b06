#pragma once
// Starting another program. It goes through a seam (platform/program_start_seam.h) that tests
// replace. Nothing here throws; a failure is the result.

#include <cstdint>
#include <string>

namespace platform {

// Outcome of starting a program, shaped like the shell launcher's: `result` above 32 means
// started; 32 or less means it failed, and `last_error` tells why.
struct ProgramStart {
    std::uint32_t result = 0;
    std::uint32_t last_error = 0;
    std::string reason{};  // after a failure: why, in words, for a warning
    std::string shown_path{};  // the program's path as this system writes it, for the same warning
};

// How long after a start the POSIX starter watches the program: one that ends sooner (a script
// whose interpreter or module is missing, a bad argument) leaves a note in its output file,
//   [the program plugins/tool/run ended 0.1 s after it started, with exit status 1]
// since otherwise its end leaves nothing to find but silence. As long as a host waits for a first
// frame before it warns, so that an interpreter slow to start on a busy machine is still seen.
inline constexpr int kEarlyEndWatchMs = 5000;
inline constexpr const char* kEarlyEndNoteOpening = "[the program ";
inline constexpr const char* kEarlyEndNoteEnded = " ended ";

// Starts the program at `path` (relative paths against the current folder, '\' read as the
// separator) with `parameters` split at spaces into arguments. Never through a shell.
// On POSIX systems the program is opened once, checked and started by that descriptor: a file,
// or any folder down to it from the current folder (from the root for a path outside it), that
// another user (other than root) owns or that group or others may change is not started (EACCES),
// since whoever can change it would run as this process (a group that is the owner's own private
// group is the owner alone; see platform/posix/write_access.h). Nor is a program that would load a
// library, or be run by an interpreter, that fails the same rule (platform/posix/program_loads.h),
// or whose ELF headers are malformed (EACCES, the reason naming the file). The program reads from
// /dev/null and writes its output and errors to the end of `output_path` (same form as `path`; made
// 0600, never through a link, only a regular file), or nowhere when that is null or cannot be
// opened: it holds none of this process's descriptors, its standard streams included, but a
// script's own, by which its interpreter reads it (kEarlyEndWatchMs tells what the starter adds to
// that file).
// On Windows the shell starts it and `output_path` is unused.
ProgramStart StartProgram(const char* path, const char* parameters, const char* output_path);

}  // namespace platform
