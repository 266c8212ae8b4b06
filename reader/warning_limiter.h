#pragma once
// One problem that may come back on every host frame, told in the log the way system loggers tell
// repeated messages: its first occurrence in full, then at most one line a minute saying how often
// it came again, and one line when it clears. The clock is the platform's tick, which tests drive.

#include <cstdint>

namespace reader {

class WarningLimiter {
public:
    // The least time between two lines about the problem itself.
    static constexpr std::int32_t kIntervalMs = 60000;

    struct Line {
        bool write = false;
        // Occurrences since the last line that no line told of, and the seconds they span.
        std::uint32_t repeats = 0;
        std::uint32_t seconds = 0;
    };

    // The problem is there now. Says whether to write its line, and what it should count.
    Line Occurred();
    // The problem is gone. True when a line should say so: a line told of it since it last cleared.
    bool Cleared();
    bool Present() const { return present_; }

private:
    bool present_ = false;
    bool told_ = false;
    bool any_line_ = false;
    std::uint32_t last_line_tick_ = 0;
    std::uint32_t repeats_ = 0;
};

}  // namespace reader
