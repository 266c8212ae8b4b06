#pragma once
// A millisecond tick that tests set by hand, installed for the life of the object.

#include <cstdint>

#include "platform/tick_seam.h"

namespace testing_support {

class FakeClock {
public:
    explicit FakeClock(std::uint32_t start = 5000) : now_(start) {
        previous_ = platform::SetTickSource([this] { return now_; });
    }
    ~FakeClock() { platform::SetTickSource(std::move(previous_)); }
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;

    void Set(std::uint32_t now) { now_ = now; }
    void Advance(std::uint32_t milliseconds) { now_ += milliseconds; }
    std::uint32_t Now() const { return now_; }

private:
    std::uint32_t now_;
    platform::TickSource previous_;
};

}  // namespace testing_support
