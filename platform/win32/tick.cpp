/*
 * Reads the system's millisecond tick count as a 32-bit value.
 */
#include <windows.h>

#include <cstdint>

#include "platform/tick_seam.h"

namespace platform {

std::uint32_t SystemTickCount() { return ::GetTickCount(); }

}  // namespace platform
