// The reader's decision whether a refresh takes the block's frame, by itself: rows of what
// happened before (header changes and the outcomes of earlier refreshes, at ticks) and what the
// next refresh decides.
#include "reader/whole_frame_rule.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/support/case_label.h"

namespace {

using contract::FrameState;
using reader::WholeFrameRule;
using Decision = WholeFrameRule::Decision;

// Kinds of step; kKept and kForcedKept differ only in the flag Apply passes to Kept.
enum class Event { kHeader, kPutOff, kThrownAway, kKept, kForcedKept, kNothingToTake };

struct Step {
    Event event;
    std::uint32_t at;
};

struct RuleCase : testing_support::LabelledCase {
    std::uint32_t refresh_interval_ms;
    // Applied in order to a fresh rule; a step's `at` goes to HeaderChanged, PutOff or ThrownAway,
    // while kept and nothing-to-take steps hand the rule no tick.
    std::vector<Step> before;
    std::uint32_t now;
    FrameState state;
    Decision expected;
};

void Apply(WholeFrameRule& rule, const Step& step) {
    switch (step.event) {
        case Event::kHeader: rule.HeaderChanged(step.at); break;
        case Event::kPutOff: rule.PutOff(step.at); break;
        case Event::kThrownAway: rule.ThrownAway(step.at); break;
        case Event::kKept: rule.Kept(false); break;
        case Event::kForcedKept: rule.Kept(true); break;
        case Event::kNothingToTake: rule.NothingToTake(); break;
    }
}

// A writer that marks a new frame at each of `ticks`, each refresh put off.
std::vector<Step> MarkedFramesPutOff(std::initializer_list<std::uint32_t> ticks) {
    // A header change and a put-off at each same tick, so a wait in later rows counts from the
    // first of `ticks`.
    std::vector<Step> steps;
    for (const std::uint32_t tick : ticks) {
        steps.push_back({Event::kHeader, tick});
        steps.push_back({Event::kPutOff, tick});
    }
    return steps;
}

// Appends each extra Step in argument order with a fold over push_back, after the steps already
// given.
template <typename... Parts>
std::vector<Step> Then(std::vector<Step> steps, Parts... more) {
    (steps.push_back(more), ...);
    return steps;
}

class WholeFrameRuleTest : public ::testing::TestWithParam<RuleCase> {};

// A new rule for each row, so no state carries over; only the one Decide call after the steps is
// checked.
TEST_P(WholeFrameRuleTest, DecidesTheNextRefresh) {
    WholeFrameRule rule;
    for (const Step& step : GetParam().before) Apply(rule, step);
    EXPECT_EQ(rule.Decide(GetParam().now, GetParam().refresh_interval_ms, GetParam().state), GetParam().expected);
}

// kMarked stands for FrameState::kBeingWritten, the state that the rows put off, force or treat as
// a stopped writer.
constexpr auto kWhole = FrameState::kWhole;
constexpr auto kMarked = FrameState::kBeingWritten;
// Adding 64 reaches 0, so tick 36 is 100 ms after kNearWrap and 937 is 1001 ms after it.
constexpr std::uint32_t kNearWrap = 0xFFFFFFC0u;  // 64 ms before the tick wraps

// Read across the rows, a force needs a wait since the first put-off or throw-away of at least the
// longer of 100 ms and the refresh interval (1099 puts off, 1100 forces; at 1000 ms, 1999 puts off
// and 2000 forces) and a header change since the last refresh. A mark unchanged for more than 1000
// ms since its header is a stopped writer (2000 puts off, 2001 stops). A kept copy, forced or not,
// and nothing to take each start the wait afresh.
INSTANTIATE_TEST_SUITE_P(
    Rows, WholeFrameRuleTest,
    ::testing::Values(
        RuleCase{"WholeFrameIsTaken", 1000, {{Event::kHeader, 1000}}, 1000, kWhole, Decision::kTake},
        RuleCase{"MarkedFrameIsPutOff", 1000, {{Event::kHeader, 1000}}, 1000, kMarked, Decision::kPutOff},
        RuleCase{"WholeFrameAfterPutOffsIsTaken", 1, MarkedFramesPutOff({1000, 1016}), 1032, kWhole,
                 Decision::kTake},
        // Refreshes at every host frame of 16 ms, each finding a new marked frame.
        RuleCase{"NewMarkedFramesFor99MsArePutOff", 1,
                 Then(MarkedFramesPutOff({1000, 1016, 1032, 1048, 1064, 1080}), Step{Event::kHeader, 1099}), 1099,
                 kMarked, Decision::kPutOff},
        RuleCase{"NewMarkedFramesFor100MsAreForced", 1,
                 Then(MarkedFramesPutOff({1000, 1016, 1032, 1048, 1064, 1080}), Step{Event::kHeader, 1100}), 1100,
                 kMarked, Decision::kForce},
        RuleCase{"ForcedAfter100MsAtInterval16", 16, Then(MarkedFramesPutOff({1000, 1050}), Step{Event::kHeader, 1100}),
                 1100, kMarked, Decision::kForce},
        RuleCase{"LongerIntervalWaitsItsLength", 1000,
                 Then(MarkedFramesPutOff({1000, 1100, 1500}), Step{Event::kHeader, 1999}), 1999, kMarked,
                 Decision::kPutOff},
        RuleCase{"LongerIntervalForcedAfterItsLength", 1000,
                 Then(MarkedFramesPutOff({1000, 1100, 1500}), Step{Event::kHeader, 2000}), 2000, kMarked,
                 Decision::kForce},
        // The wait counts from the first refresh that waited, not the latest.
        RuleCase{"WaitCountsFromTheFirstPutOff", 1, Then(MarkedFramesPutOff({1000, 1090}), Step{Event::kHeader, 1100}),
                 1100, kMarked, Decision::kForce},
        // A writer that paused with its mark standing sends no new frames: nothing to force.
        RuleCase{"UnchangedMarkIsNotForced", 1, MarkedFramesPutOff({1000, 1050}), 1500, kMarked, Decision::kPutOff},
        RuleCase{"UnchangedMarkForASecondIsNotYetStopped", 1, MarkedFramesPutOff({1000}), 2000, kMarked,
                 Decision::kPutOff},
        RuleCase{"UnchangedMarkForMoreThanASecondIsStopped", 1, MarkedFramesPutOff({1000}), 2001, kMarked,
                 Decision::kWriterStopped},
        RuleCase{"MarkFoundWithoutAnyRefreshIsStopped", 1000, {{Event::kHeader, 1000}}, 2001, kMarked,
                 Decision::kWriterStopped},
        RuleCase{"StandingWholeHeaderIsTaken", 1000, {{Event::kHeader, 1000}}, 60000, kWhole, Decision::kTake},
        RuleCase{"MarkThatJustChangedIsNotStopped", 1,
                 Then(MarkedFramesPutOff({1000, 1500}), Step{Event::kHeader, 2400}), 2400, kMarked, Decision::kForce},
        // Copies thrown away because the header changed during them wait like put-off refreshes.
        RuleCase{"ThrownAwayCopiesAreForcedAfter100Ms", 1,
                 {{Event::kHeader, 1000}, {Event::kThrownAway, 1000}, {Event::kHeader, 1050}, {Event::kThrownAway, 1050},
                  {Event::kHeader, 1100}},
                 1100, kWhole, Decision::kForce},
        RuleCase{"ThrownAwayCopiesBefore100MsAreTakenAgain", 1,
                 {{Event::kHeader, 1000}, {Event::kThrownAway, 1000}, {Event::kHeader, 1099}}, 1099, kWhole,
                 Decision::kTake},
        // A force needs a new frame since the refresh before it.
        RuleCase{"NoNewFrameSinceTheLastRefreshIsNotForced", 1,
                 {{Event::kHeader, 1000}, {Event::kPutOff, 1000}, {Event::kHeader, 1010}, {Event::kPutOff, 1050}},
                 1110, kMarked, Decision::kPutOff},
        // A kept copy ends the wait; the next one counts afresh.
        RuleCase{"KeptCopyEndsTheWait", 1,
                 Then(MarkedFramesPutOff({1000, 1050}), Step{Event::kHeader, 1060}, Step{Event::kKept, 1060},
                      Step{Event::kHeader, 1150}, Step{Event::kPutOff, 1150}, Step{Event::kHeader, 1160}),
                 1160, kMarked, Decision::kPutOff},
        RuleCase{"ForcedCopyEndsTheWait", 1,
                 Then(MarkedFramesPutOff({1000}), Step{Event::kHeader, 1100}, Step{Event::kForcedKept, 1100},
                      Step{Event::kHeader, 1116}),
                 1116, kMarked, Decision::kPutOff},
        RuleCase{"NothingToTakeEndsTheWait", 1,
                 Then(MarkedFramesPutOff({1000}), Step{Event::kNothingToTake, 1050}, Step{Event::kHeader, 1200}), 1200,
                 kMarked, Decision::kPutOff},
        RuleCase{"ForcedAcrossTheTickWrap", 1, Then(MarkedFramesPutOff({kNearWrap}), Step{Event::kHeader, 36}), 36,
                 kMarked, Decision::kForce},
        RuleCase{"NotYetForcedAcrossTheTickWrap", 1, Then(MarkedFramesPutOff({kNearWrap}), Step{Event::kHeader, 35}),
                 35, kMarked, Decision::kPutOff},
        RuleCase{"StoppedAcrossTheTickWrap", 1, MarkedFramesPutOff({kNearWrap}), 937, kMarked,
                 Decision::kWriterStopped},
        RuleCase{"NotYetStoppedAcrossTheTickWrap", 1, MarkedFramesPutOff({kNearWrap}), 936, kMarked,
                 Decision::kPutOff},
        // A tick that seems to go back waits instead of forcing.
        RuleCase{"TickGoingBackIsNoWait", 1, Then(MarkedFramesPutOff({5000}), Step{Event::kHeader, 4000}), 4000,
                 kMarked, Decision::kPutOff}),
    testing_support::CaseLabel());

// WaitedMs(1040) is 40 because the wait runs from the put-off at 1000, not from the later put-off
// at 1016 or the throw-away at 1032.
TEST(WholeFrameRuleCountsTest, CountsEachOutcomeAndKnowsWhenToRetry) {
    WholeFrameRule rule;
    EXPECT_FALSE(rule.RetryPending());
    rule.HeaderChanged(1000);
    rule.PutOff(1000);
    EXPECT_TRUE(rule.RetryPending());
    rule.PutOff(1016);
    rule.ThrownAway(1032);
    EXPECT_EQ(rule.WaitedMs(1040), 40u);
    // Keeping ends the pending retry and sets the wait back to 0.
    rule.Kept(false);
    EXPECT_FALSE(rule.RetryPending());
    EXPECT_EQ(rule.WaitedMs(1040), 0u);
    // Only the forced Kept(true) raises shown_as_they_were; the plain Kept(false) after it adds
    // nothing there, and the put-off and thrown-away totals still hold every earlier step.
    rule.ThrownAway(2000);
    rule.Kept(true);
    rule.Kept(false);
    const WholeFrameRule::Counts& counts = rule.Counters();
    EXPECT_EQ(counts.put_off, 2u);
    EXPECT_EQ(counts.thrown_away, 2u);
    EXPECT_EQ(counts.shown_as_they_were, 1u);
}

}  // namespace
