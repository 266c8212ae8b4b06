#pragma once
// The seam behind the program starter, which tests replace, and the system's own starter behind it.

#include <functional>

#include "platform/program_start.h"

namespace platform {

// The setter returns the previous replacement; an empty function restores the system's starter.
// Reading it takes no lock, so replace it only while no other thread starts a program (tests do
// it before the code under test runs).
using ProgramStarter =
    std::function<ProgramStart(const char* path, const char* parameters, const char* output_path)>;
ProgramStarter SetProgramStarter(ProgramStarter starter);

// The system's own starter, whatever the seam holds.
ProgramStart SystemStartProgram(const char* path, const char* parameters, const char* output_path);

}  // namespace platform
