// The system's services on Windows: each is the one system call that provides it.
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <cstdint>
#include <cstring>

#include "platform/platform.h"
#include "platform/service_seam.h"

namespace platform {

static_assert(sizeof(Guid) == sizeof(GUID));

std::uint32_t SystemTickCount() { return ::GetTickCount(); }

Guid CreateGuid() {
    GUID made{};
    // Works without COM being initialised; a failure leaves the zero GUID, which no caller checks.
    [[maybe_unused]] const HRESULT status = ::CoCreateGuid(&made);
    Guid guid{};
    std::memcpy(&guid, &made, sizeof guid);
    return guid;
}

std::uint32_t CurrentProcessId() { return ::GetCurrentProcessId(); }

// Measured in the system's ANSI code page, as the header text is written.
int MeasureHeaderText(const char* text) {
    if (!text) return 0;
    return ::MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
}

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
