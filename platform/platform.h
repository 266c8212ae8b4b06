#pragma once
// The operating-system services the plug-in needs. The clock and the program starter go through
// a seam (platform/service_seam.h) that tests replace. Nothing here throws; failures are results.

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// Same field layout as the system's GUID structure.
struct Guid {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};

// Outcome of starting a program, shaped like the shell launcher's: `result` above 32 means
// started; 32 or less means it failed, and `last_error` tells why.
struct ProgramStart {
    std::uint32_t result = 0;
    std::uint32_t last_error = 0;
    std::string reason{};  // after a failure: why, in words, for a warning
};

// Milliseconds since the system started, wrapping at 2^32.
std::uint32_t TickCount();
// A fresh random (version 4) identifier.
Guid CreateGuid();
std::uint32_t CurrentProcessId();
// Starts the program at `path` (relative paths against the current folder, '\' read as the
// separator) with `parameters` split at spaces into arguments. Never through a shell.
// On POSIX systems the program is opened once, checked and started by that descriptor: a file,
// or any folder down to it from the current folder (from the root for a path outside it), that
// another user (other than root) owns or that group or others may change is not started (EACCES),
// since whoever can change it would run as this process. The program reads from /dev/null and
// writes its output and errors to the end of `output_path` (same form as `path`; made 0600, never
// through a link, only a regular file), or nowhere when that is null or cannot be opened: it never
// holds this process's standard streams. On Windows the shell starts it and `output_path` is unused.
ProgramStart StartProgram(const char* path, const char* parameters, const char* output_path);
// UTF-16 code units that the NUL-terminated header text converts to, the NUL counted; 0 when the
// text does not decode.
int MeasureHeaderText(const char* text);

}  // namespace platform
