#pragma once
// A stamp clock in nanoseconds that tests set by hand, installed for the life of the object.

#include <cstdint>

#include "platform/stamp_clock_seam.h"

namespace testing_support {

class FakeStampClock {
public:
    explicit FakeStampClock(std::int64_t start_ns = 1'000'000'000) : now_(start_ns) {
        previous_ = platform::SetStampClock([this] { return now_; });
    }
    ~FakeStampClock() { platform::SetStampClock(std::move(previous_)); }
    FakeStampClock(const FakeStampClock&) = delete;
    FakeStampClock& operator=(const FakeStampClock&) = delete;

    void Set(std::int64_t ns) { now_ = ns; }
    void Advance(std::int64_t ns) { now_ += ns; }
    std::int64_t Now() const { return now_; }

private:
    std::int64_t now_;
    platform::StampClockSource previous_;
};

}  // namespace testing_support
