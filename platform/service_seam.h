#pragma once
// The seam behind the clock and the program starter, which tests replace, and the system's own
// services behind it.

#include <cstdint>
#include <functional>

#include "platform/platform.h"

namespace platform {

// The seam. Each setter returns the previous replacement; an empty function restores the system's.
// Reading it takes no lock, so replace it only while no other thread reads the tick or starts a
// program (tests do it before the code under test runs).
using TickSource = std::function<std::uint32_t()>;
using ProgramStarter = std::function<ProgramStart(const char* path, const char* parameters)>;
TickSource SetTickSource(TickSource source);
ProgramStarter SetProgramStarter(ProgramStarter starter);

// The system's own services, whatever the seam holds.
std::uint32_t SystemTickCount();
ProgramStart SystemStartProgram(const char* path, const char* parameters);

}  // namespace platform
