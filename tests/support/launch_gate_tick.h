#pragma once
// A start tick for tests that reach the companion launcher's gate.

#include <cstdint>

namespace testing_support {

// The launcher's gate is process-wide, so every test that reaches it starts its clock far past
// the tick any earlier test left there, in whatever order they run.
inline std::uint32_t NextGateTick() {
    static std::uint32_t start = 1000000;
    start += 1000000;
    return start;
}

}  // namespace testing_support
