#pragma once
// The seam behind the clock and the program starter, which tests replace, the moment between a
// file's check and its use, and the system's own services behind them.

#include <cstdint>
#include <functional>

#include "platform/platform.h"

namespace platform {

// The seam. Each setter returns the previous replacement; an empty function restores the system's.
// Reading it takes no lock, so replace it only while no other thread reads the tick or starts a
// program (tests do it before the code under test runs).
using TickSource = std::function<std::uint32_t()>;
using ProgramStarter =
    std::function<ProgramStart(const char* path, const char* parameters, const char* output_path)>;
TickSource SetTickSource(TickSource source);
ProgramStarter SetProgramStarter(ProgramStarter starter);

// Called with the path once OpenTrustedFile (POSIX systems) has checked a file, before its caller
// uses it: the moment another user would swap the file, where tests swap it.
using TrustCheckedHook = std::function<void(const char* path)>;
TrustCheckedHook SetTrustCheckedHook(TrustCheckedHook hook);

// The system's own services, whatever the seam holds.
std::uint32_t SystemTickCount();
ProgramStart SystemStartProgram(const char* path, const char* parameters, const char* output_path);

}  // namespace platform
