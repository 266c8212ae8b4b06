#include "apps/host/frame_pacer.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <vector>

#include "tests/support/case_label.h"

namespace {

using apps::FramePacer;
using Change = FramePacer::Change;
using Clock = FramePacer::Clock;

std::chrono::nanoseconds Seconds(double seconds) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
}

struct PacedRun {
    std::vector<Change> changes;
    std::vector<FramePacer::News> told;
    std::int64_t frames = 0;
    std::int64_t seconds_not_held = 0, seconds_judged = 0;
};

// The host's loop on a clock of its own: each frame takes render(t) seconds, t its start in
// seconds, of which the thread runs `running` (the rest it waits for a processor), and the loop
// sleeps until the next frame is due.
PacedRun Simulate(double fps, double seconds, const std::function<double(double)>& render, double running = 1.0) {
    const Clock::time_point start{};
    FramePacer pacer(fps, start);
    PacedRun run;
    std::chrono::nanoseconds processor_time{};
    for (Clock::time_point now = start; now - start < Seconds(seconds);) {
        const double t = std::chrono::duration<double>(now - start).count();
        const FramePacer::News news = pacer.FrameStarts(now, processor_time);
        if (news.change != Change::kNone) {
            run.changes.push_back(news.change);
            run.told.push_back(news);
        }
        ++run.frames;
        now += Seconds(render(t));
        processor_time += Seconds(render(t) * running);
        now = std::max(now, pacer.NextFrameDue(now));
    }
    run.seconds_not_held = pacer.SecondsNotHeld();
    run.seconds_judged = pacer.SecondsJudged();
    return run;
}

struct PacingCase : testing_support::LabelledCase {
    double fps;
    double seconds;
    std::function<double(double)> render;  // seconds a frame starting at t takes
    double running;                        // the share of them the thread runs
    std::vector<Change> changes;
    std::int64_t least_not_held, most_not_held;
};

class FramePacerTest : public ::testing::TestWithParam<PacingCase> {};

TEST_P(FramePacerTest, TellsWhenTheRateIsNotHeldAndNoMoreOftenThanAMinute) {
    const PacingCase& c = GetParam();
    const PacedRun run = Simulate(c.fps, c.seconds, c.render, c.running);
    EXPECT_EQ(run.changes, c.changes);
    EXPECT_GE(run.seconds_not_held, c.least_not_held);
    EXPECT_LE(run.seconds_not_held, c.most_not_held);
}

INSTANTIATE_TEST_SUITE_P(
    Loops, FramePacerTest,
    ::testing::Values(
        PacingCase{"HeldWithTimeToSpare", 30.0, 20.0, [](double) { return 0.005; }, 1.0, {}, 0, 0},
        PacingCase{"HeldAtOneFramePerSecond", 1.0, 20.0, [](double) { return 0.9; }, 1.0, {}, 0, 0},
        PacingCase{"HeldWhenFramesTakeTheirWholePeriod", 240.0, 10.0, [](double) { return 1.0 / 240.0; }, 1.0, {}, 0, 0},
        PacingCase{"HeldJustAboveHalf", 30.0, 20.0, [](double) { return 1.0 / 16.0; }, 1.0, {}, 0, 0},
        PacingCase{"SlowFirstFrameIsNotCounted", 30.0, 10.0, [](double at) { return at == 0.0 ? 0.9 : 0.005; }, 1.0, {}, 0, 0},
        // A tenth of the rate because the thread ran for a twentieth of the time: a busy machine.
        PacingCase{"StarvedByABusyMachine", 30.0, 20.0, [](double) { return 0.1; }, 0.05, {}, 0, 0},
        PacingCase{"OneFrameOfSixSeconds", 30.0, 15.0, [](double at) { return at >= 3.0 && at < 3.05 ? 6.0 : 0.005; },
                   1.0, {Change::kNotHeld}, 5, 7},
        PacingCase{"SlowDrawingOnABusyMachine", 240.0, 10.0, [](double) { return 0.5; }, 0.2, {Change::kNotHeld}, 7, 9},
        PacingCase{"ATenthOfTheRateForThreeMinutes", 30.0, 200.0, [](double) { return 0.3; }, 1.0,
                   {Change::kNotHeld, Change::kStillNotHeld, Change::kStillNotHeld, Change::kStillNotHeld}, 195, 200},
        PacingCase{"SlowThenHeldForAMinute", 30.0, 80.0, [](double at) { return at < 5.0 ? 0.1 : 0.005; }, 1.0,
                   {Change::kNotHeld, Change::kHeldAgain}, 3, 5}),
    testing_support::CaseLabel());

// Seconds that hold and seconds that do not, in turn: the lines stay one a minute however often
// the rate comes and goes.
TEST(FramePacerFlappingTest, SecondsHeldAndNotInTurnAreToldAtMostOnceAMinute) {
    const PacedRun run = Simulate(30.0, 600.0, [](double at) { return static_cast<long>(at) % 4 < 2 ? 0.2 : 0.005; });
    ASSERT_FALSE(run.changes.empty());
    EXPECT_EQ(run.changes.front(), Change::kNotHeld);
    EXPECT_LE(run.changes.size(), 11u);
    EXPECT_GT(run.seconds_not_held, 200);
    std::int64_t told = 0;
    for (const FramePacer::News& news : run.told) told += news.seconds_not_held;
    EXPECT_GT(told, 200) << "the repeats are counted in the lines that tell them";
}

TEST(FramePacerScheduleTest, ALateFrameIsFollowedAtOnceAndTheMissedOnesAreNotCaughtUp) {
    const Clock::time_point start{};
    FramePacer pacer(10.0, start);
    (void)pacer.FrameStarts(start, {});
    EXPECT_EQ(pacer.NextFrameDue(start + Seconds(0.01)), start + Seconds(0.1));
    (void)pacer.FrameStarts(start + Seconds(0.1), {});
    EXPECT_EQ(pacer.NextFrameDue(start + Seconds(0.45)), start + Seconds(0.45)) << "late: the next frame at once";
    (void)pacer.FrameStarts(start + Seconds(0.45), {});
    EXPECT_EQ(pacer.NextFrameDue(start + Seconds(0.46)), start + Seconds(0.55))
        << "one period after the late frame, not a burst of the frames missed";
}

}  // namespace

namespace apps {
// Readable failures of the change lists above.
void PrintTo(FramePacer::Change change, std::ostream* os) {
    static const char* const kNames[] = {"kNone", "kNotHeld", "kStillNotHeld", "kHeldAgain"};
    *os << kNames[static_cast<int>(change)];
}
}  // namespace apps
