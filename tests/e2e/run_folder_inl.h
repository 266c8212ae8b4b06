/*
 * Polls a condition until it holds or its time runs out.
 */
#pragma once

#include <chrono>
#include <thread>

namespace testing_support {

template <typename Condition>
bool WaitFor(Condition condition, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        // Checks once more after the deadline, so a change during the last sleep counts.
        if (std::chrono::steady_clock::now() > deadline) return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace testing_support
