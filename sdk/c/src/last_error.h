#pragma once
// The calling thread's account of its last failure, which quillet_last_error_message() gives.

#include <string>

namespace quillet_c {

// Keeps `message` as the thread's last failure when `result` is not QUILLET_OK; returns `result`.
int Remember(int result, const std::string& message) noexcept;

// The last failure kept in this thread, or an empty text.
const char* LastMessage() noexcept;

}  // namespace quillet_c
