#pragma once
// A shared memory that is full without filling the machine's: a child process in a mount
// namespace of its own, where /dev/shm is a fresh tmpfs of a few megabytes. Only root can make
// one; the caller skips and says why otherwise.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace testing_support {

// Runs `action` in a child whose /dev/shm is an empty tmpfs of `bytes`, and returns what the
// action returned (-1 when the child did not end normally). Empty, with `why` filled, when no
// such child can be made here.
std::optional<int> RunWithSmallSharedMemory(std::size_t bytes, const std::function<int()>& action,
                                            std::string& why);

// Inside such an action: gives its /dev/shm `bytes` from now on (space is freed, or filled).
bool ResizeSharedMemory(std::size_t bytes);

}  // namespace testing_support
