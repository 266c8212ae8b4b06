/*
 * Declares the query for the current process's id as an unsigned 32-bit number.
 */
#pragma once

#include <cstdint>

namespace platform {

std::uint32_t CurrentProcessId();

}  // namespace platform
