/*
 * Gives this process's id, taken from the single Windows system call.
 */
#include "platform/process_id.h"

#include <windows.h>

namespace platform {

std::uint32_t CurrentProcessId() { return ::GetCurrentProcessId(); }

}  // namespace platform
