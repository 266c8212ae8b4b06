// A repeated problem in the log: first in full, then a line a minute counting the repeats, and one
// line when it clears.
#include "reader/warning_limiter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/case_label.h"
#include "tests/support/fake_clock.h"

namespace {

// One step of a case: the fake clock is set to `tick` before the limiter hears of it, so ticks are
// the limiter's only sense of time.
struct Event {
    std::uint32_t tick;
    bool occurs;  // false: the problem clears
};

struct LimiterCase : testing_support::LabelledCase {
    // Played in the order given, never sorted, so a tick lower than the one before reaches the
    // limiter as the clock going back.
    std::vector<Event> events;
    std::vector<std::string> written;  // "line R/S": a line counting R repeats over S seconds
};

// Every 16 ms from `from` to `to`, the problem is there.
std::vector<Event> EveryFrame(std::uint32_t from, std::uint32_t to) {
    std::vector<Event> events;
    // The loop stops on equality, so `to` itself is left out; each case gives a `to` a whole
    // number of 16 ms steps after `from`.
    for (std::uint32_t tick = from; tick != to; tick += 16) events.push_back({tick, true});
    return events;
}

// The problem there and gone in turn, every 16 ms.
std::vector<Event> Flapping(std::uint32_t from, std::uint32_t to) {
    std::vector<Event> events;
    // Even steps have the problem and odd ones clear it, so Flapping(1000, 61000) gives 1875
    // occurrences from 1000 to 60968, and the line at 61000 counts 1874 repeats.
    for (std::uint32_t tick = from; tick < to; tick += 16) events.push_back({tick, (tick - from) / 16 % 2 == 0});
    return events;
}

std::vector<Event> Then(std::vector<Event> events, std::vector<Event> more) {
    events.insert(events.end(), more.begin(), more.end());
    return events;
}

class WarningLimiterTest : public ::testing::TestWithParam<LimiterCase> {};

TEST_P(WarningLimiterTest, WritesWhatTheRuleAllows) {
    testing_support::FakeClock clock;
    reader::WarningLimiter limiter;
    std::vector<std::string> written;
    for (const Event& event : GetParam().events) {
        clock.Set(event.tick);
        // A clear is recorded only when Cleared() asks for a line; a clear with nothing told
        // before it writes nothing.
        if (!event.occurs) {
            if (limiter.Cleared()) written.push_back("cleared");
            continue;
        }
        const reader::WarningLimiter::Line line = limiter.Occurred();
        if (line.write) written.push_back("line " + std::to_string(line.repeats) + "/" + std::to_string(line.seconds));
    }
    EXPECT_EQ(written, GetParam().written);
}

// Every 16 ms from 1000, the lines at 61000, 121000 and 181000 each count 3749 occurrences, from
// 1016 to 60984 for the first; past the wrap, 0xFFFFF000 + 60000 is still 60000 ms on, so its line
// counts the one repeat at +59999.
INSTANTIATE_TEST_SUITE_P(
    Sequences, WarningLimiterTest,
    ::testing::Values(
        LimiterCase{"FirstInFullThenQuietWithinTheMinute", EveryFrame(1000, 60984), {"line 0/0"}},
        LimiterCase{"OneLineAMinuteCountingTheRepeats", EveryFrame(1000, 181000 + 16),
                    {"line 0/0", "line 3749/60", "line 3749/60", "line 3749/60"}},
        LimiterCase{"ClearedOnceAfterItWasTold", {{1000, true}, {1016, false}, {1032, false}}, {"line 0/0", "cleared"}},
        LimiterCase{"ClearWithoutTheProblemSaysNothing", {{1000, false}}, {}},
        LimiterCase{"FlappingIsCountedNotToldAgainAndAgain",
                    Then(Flapping(1000, 61000), {{61000, true}, {61016, false}}),
                    {"line 0/0", "cleared", "line 1874/60", "cleared"}},
        LimiterCase{"BackAfterAQuietMinuteInFull", {{1000, true}, {1016, false}, {90000, true}},
                    {"line 0/0", "cleared", "line 0/89"}},
        LimiterCase{"TickWrappingBetweenLines", {{0xFFFFF000u, true}, {0xFFFFF000u + 59999u, true}, {0xFFFFF000u + 60000u, true}},
                    {"line 0/0", "line 1/60"}},
        LimiterCase{"TickGoingBackWritesNothing", {{100000, true}, {50000, true}, {99999, true}}, {"line 0/0"}}),
    testing_support::CaseLabel());

}  // namespace
