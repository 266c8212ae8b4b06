#include <windows.h>
#include <shellapi.h>

#include <cstdint>

#include "platform/program_start.h"
#include "platform/program_start_seam.h"

namespace platform {

// A program started through the shell gets no standard streams of this process: `output_path` has
// nothing to take.
ProgramStart SystemStartProgram(const char* path, const char* parameters, const char* /*output_path*/) {
    const HINSTANCE started = ::ShellExecuteA(nullptr, "open", path, parameters, nullptr, SW_SHOW);
    ProgramStart start;
    start.result = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(started));
    // Read at once: anything called later may overwrite it, and after a success it is stale.
    if (start.result <= 32) start.last_error = ::GetLastError();
    return start;
}

}  // namespace platform
