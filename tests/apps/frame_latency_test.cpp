/*
 * Tests the host's latency figures for a frame source. FrameLatency gets, for each texture first
 * drawn, the writer's write stamp and capture stamp beside the host's clock reading at that
 * frame's end. Each usable stamp gives one sample of reading minus stamp, and torn copies are
 * counted apart. ProgressPart sums up the latest samples for a progress line. EndOfRun sums up all
 * samples, with HostFrameFigures and optional SourceRunFacts. NearestRank gives the median and
 * 99th percentile, Milliseconds formats durations, and HostFrameTimes turns the host's frame
 * starts and ends into the figures EndOfRun quotes.
 */
#include "apps/host/frame_latency.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/case_label.h"

namespace {

using apps::FrameLatency;
using apps::HostFrameFigures;
using apps::NearestRank;

// Nanoseconds in a millisecond; all stamps and readings here are in nanoseconds.
constexpr std::int64_t kMs = 1'000'000;
// The 64-bit extremes let a case check that reading minus stamp is never computed in a way that
// wraps.
constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();

struct RankCase : testing_support::LabelledCase {
    std::vector<std::int64_t> samples;
    double percent;
    // nullopt when no rank exists: no samples, or a percent outside the range above 0 and up to
    // 100.
    std::optional<std::int64_t> expected;
};

class NearestRankTest : public ::testing::TestWithParam<RankCase> {};

TEST_P(NearestRankTest, TakesTheSmallestSampleWithThatShareAtOrBelowIt) {
    const RankCase& c = GetParam();
    // The rank is the ceiling of percent/100 × count, counted from 1 in ascending order.
    EXPECT_EQ(NearestRank(c.samples, c.percent), c.expected);
}

std::vector<std::int64_t> OneTo(std::int64_t last) {
    std::vector<std::int64_t> values;
    // Descending, so that a rank taken without sorting would give the wrong sample.
    for (std::int64_t value = last; value >= 1; --value) values.push_back(value);
    return values;
}

// Worked ranks: 100 samples at 99 % give ceil(99) = 99; 101 give ceil(99.99) = 100; 200 give 198;
// 50 give ceil(49.5) = 50, the largest. Four samples at 50 % give rank 2, which is 20, and two
// samples give rank 1, the lower.
INSTANTIATE_TEST_SUITE_P(
    Samples, NearestRankTest,
    ::testing::Values(RankCase{"NoSamples", {}, 50.0, std::nullopt},
                      RankCase{"OneSampleMedian", {7}, 50.0, 7},
                      RankCase{"OneSampleP99", {7}, 99.0, 7},
                      RankCase{"TwoSamplesMedianIsTheLower", {9, 3}, 50.0, 3},
                      RankCase{"ThreeSamplesMedian", {5, 1, 3}, 50.0, 3},
                      RankCase{"FourSamplesMedianIsRankTwo", {40, 10, 30, 20}, 50.0, 20},
                      RankCase{"HundredSamplesP99IsRank99", OneTo(100), 99.0, 99},
                      RankCase{"HundredAndOneSamplesP99IsRank100", OneTo(101), 99.0, 100},
                      RankCase{"TwoHundredSamplesP99IsRank198", OneTo(200), 99.0, 198},
                      RankCase{"FiftySamplesP99IsTheLargest", OneTo(50), 99.0, 50},
                      RankCase{"HundredthPercentileIsTheLargest", {4, 8, 2}, 100.0, 8},
                      RankCase{"RepeatedValues", {5, 5, 5, 1}, 50.0, 5},
                      RankCase{"ZeroPercentIsNoRank", {1, 2}, 0.0, std::nullopt},
                      RankCase{"AboveHundredIsNoRank", {1, 2}, 100.5, std::nullopt}),
    testing_support::CaseLabel());

struct MillisecondsCase : testing_support::LabelledCase {
    std::int64_t nanoseconds;
    const char* text;
};

class MillisecondsTest : public ::testing::TestWithParam<MillisecondsCase> {};

TEST_P(MillisecondsTest, GivesOneDecimal) {
    EXPECT_EQ(apps::Milliseconds(GetParam().nanoseconds), GetParam().text);
}

// Milliseconds rounds to the nearest tenth: 9'760'000 ns is 9.76 ms and gives "9.8", while 40'000
// ns is 0.04 ms and gives "0.0".
INSTANTIATE_TEST_SUITE_P(Durations, MillisecondsTest,
                         ::testing::Values(MillisecondsCase{"Zero", 0, "0.0"},
                                           MillisecondsCase{"UnderATenthRoundsDown", 40'000, "0.0"},
                                           MillisecondsCase{"RoundsToNearestTenth", 9'760'000, "9.8"},
                                           MillisecondsCase{"WholeMilliseconds", 17 * kMs, "17.0"},
                                           MillisecondsCase{"Seconds", 9'999 * kMs, "9999.0"}),
                         testing_support::CaseLabel());

// A frame drawn with these stamps at this host reading, as FirstDrawn takes it.
struct Drawn {
    // Absent when the writer put no stamp on the frame; a capture stamp without this one yields no
    // sample.
    std::optional<std::int64_t> written_ns;
    std::optional<std::int64_t> captured_ns;
    // The host's reading when the texture was first drawn; each sample is this reading minus a
    // stamp.
    std::int64_t frame_end_ns;
};

struct RunCase : testing_support::LabelledCase {
    std::vector<Drawn> frames;
    // Number of TornThrownAway calls made after all frames.
    std::size_t torn;
    HostFrameFigures host;
    // Expected ProgressPart. It is empty when there are no samples and no torn copies. It reads ",
    // unstamped" when the latest frame had no write stamp, even if earlier ones did. It has the
    // torn count added when that count is not zero.
    const char* progress;
    // Expected EndOfRun line. Counts of 1 are written in the singular, each host figure is left
    // out when unknown, and the count of unusable stamps appears only when it is not zero.
    const char* end_of_run;
};

class FrameLatencyTextTest : public ::testing::TestWithParam<RunCase> {};

TEST_P(FrameLatencyTextTest, GivesTheProgressAndEndOfRunTexts) {
    const RunCase& c = GetParam();
    FrameLatency latency("camera");
    for (const Drawn& frame : c.frames) latency.FirstDrawn(frame.written_ns, frame.captured_ns, frame.frame_end_ns);
    for (std::size_t i = 0; i < c.torn; ++i) latency.TornThrownAway();
    EXPECT_EQ(latency.ProgressPart(), c.progress);
    EXPECT_EQ(latency.EndOfRun(c.host), c.end_of_run);
    // Every FirstDrawn call counts a texture, whether or not its stamps gave a sample.
    EXPECT_EQ(latency.FramesDrawn(), c.frames.size());
    EXPECT_EQ(latency.TornCopies(), c.torn);
}

constexpr std::int64_t kEnd = 20'000 * kMs;  // a host reading 20 s after the clock's origin
// Host frame interval of 16.7 ms and drawing time of 4.1 ms, as the end-of-run texts print them.
const HostFrameFigures kHost{16'700'000, 4'100'000};

// In WrittenAndCaptured the write samples are 9.8 and 17.2 ms and the capture samples 12.1 and
// 20.0 ms. With two samples the median is rank 1 and the 99th percentile rank 2. A stamp is
// unusable when it lies ahead of the reading or is more than 10 s older; exactly 10 s is still
// used. So UnusableStampsBesideSamples counts 3: a capture stamp 1 ns ahead, a write stamp 1 ns
// ahead, and one 10.001 s old. In ExtremeReadingsDoNotOverflow, kInt64Max minus kInt64Min does not
// fit in 64 bits, and that stamp counts as unusable.
INSTANTIATE_TEST_SUITE_P(
    Runs, FrameLatencyTextTest,
    ::testing::Values(
        RunCase{"NothingDrawn", {}, 0, kHost, "",
                "source \"camera\": 0 textures made, so there is no time to canvas; 0 torn copies thrown away"},
        RunCase{"NothingDrawnButTorn", {}, 2, kHost, ", 2 torn thrown away",
                "source \"camera\": 0 textures made, so there is no time to canvas; 2 torn copies thrown away"},
        RunCase{"WrittenOnly",
                {{kEnd - 9 * kMs, std::nullopt, kEnd}, {kEnd - 12 * kMs, std::nullopt, kEnd},
                 {kEnd - 10 * kMs, std::nullopt, kEnd}},
                0, kHost, ", 10.0 ms to canvas (p99 12.0)",
                "source \"camera\": 3 textures made; writer to canvas 10.0 ms median, 12.0 ms 99th percentile; "
                "host frame interval 16.7 ms, drawing 4.1 ms median; 0 torn copies thrown away"},
        RunCase{"WrittenAndCaptured",
                {{kEnd - 9'800'000, kEnd - 12'100'000, kEnd}, {kEnd + 16 * kMs - 17'200'000, kEnd - 4'000'000, kEnd + 16 * kMs}},
                3, kHost, ", 9.8 ms to canvas (p99 17.2), 3 torn thrown away",
                "source \"camera\": 2 textures made; writer to canvas 9.8 ms median, 17.2 ms 99th percentile; "
                "capture to canvas 12.1 ms median, 20.0 ms 99th percentile; host frame interval 16.7 ms, drawing 4.1 ms "
                "median; 3 torn copies thrown away"},
        RunCase{"OneFrameOneTorn", {{kEnd - 5 * kMs, std::nullopt, kEnd}}, 1, kHost, ", 5.0 ms to canvas (p99 5.0), 1 torn thrown away",
                "source \"camera\": 1 texture made; writer to canvas 5.0 ms median, 5.0 ms 99th percentile; host frame "
                "interval 16.7 ms, drawing 4.1 ms median; 1 torn copy thrown away"},
        RunCase{"StampAtTheHostReadingIsZero", {{kEnd, kEnd, kEnd}}, 0, kHost, ", 0.0 ms to canvas (p99 0.0)",
                "source \"camera\": 1 texture made; writer to canvas 0.0 ms median, 0.0 ms 99th percentile; capture to "
                "canvas 0.0 ms median, 0.0 ms 99th percentile; host frame interval 16.7 ms, drawing 4.1 ms median; 0 "
                "torn copies thrown away"},
        RunCase{"Unstamped", {{std::nullopt, std::nullopt, kEnd}, {std::nullopt, std::nullopt, kEnd}}, 3, kHost,
                ", unstamped, 3 torn thrown away",
                "source \"camera\": 2 textures made; the writer stamps no frames, so there is no time to canvas; 3 torn "
                "copies thrown away"},
        RunCase{"CaptureStampWithoutWriteStampIsNoSample", {{std::nullopt, kEnd - kMs, kEnd}}, 0, kHost, ", unstamped",
                "source \"camera\": 1 texture made; the writer stamps no frames, so there is no time to canvas; 0 torn "
                "copies thrown away"},
        // A writer that stopped stamping (restarted on an older library): the progress says so,
        // the run's figures keep what was stamped.
        RunCase{"StampedThenUnstamped", {{kEnd - 8 * kMs, std::nullopt, kEnd}, {std::nullopt, std::nullopt, kEnd}}, 0, kHost,
                ", unstamped",
                "source \"camera\": 2 textures made; writer to canvas 8.0 ms median, 8.0 ms 99th percentile; host frame "
                "interval 16.7 ms, drawing 4.1 ms median; 0 torn copies thrown away"},
        RunCase{"UnusableStampsBesideSamples",
                {{kEnd - 7 * kMs, kEnd + 1, kEnd}, {kEnd + 1, std::nullopt, kEnd}, {kEnd - 10'001 * kMs, std::nullopt, kEnd}},
                2, kHost, ", 7.0 ms to canvas (p99 7.0), 2 torn thrown away",
                "source \"camera\": 3 textures made; writer to canvas 7.0 ms median, 7.0 ms 99th percentile; host frame "
                "interval 16.7 ms, drawing 4.1 ms median; 3 stamps unusable (ahead of the host's clock or more than 10 "
                "s old); 2 torn copies thrown away"},
        RunCase{"TenSecondsOldIsStillUsable", {{kEnd - 10'000 * kMs, std::nullopt, kEnd}}, 0, kHost,
                ", 10000.0 ms to canvas (p99 10000.0)",
                "source \"camera\": 1 texture made; writer to canvas 10000.0 ms median, 10000.0 ms 99th percentile; host "
                "frame interval 16.7 ms, drawing 4.1 ms median; 0 torn copies thrown away"},
        // Stamps of another time namespace, and the extremes a header can carry.
        RunCase{"AllStampsUnusable",
                {{kInt64Max, std::nullopt, kEnd}, {0, kInt64Max, kEnd}},
                0, kHost, "",
                "source \"camera\": 2 textures made; no stamp of the writer was usable, so there is no time to canvas; 3 "
                "stamps unusable (ahead of the host's clock or more than 10 s old); 0 torn copies thrown away"},
        RunCase{"OneUnusableStamp", {{kEnd + kMs, std::nullopt, kEnd}}, 0, kHost, "",
                "source \"camera\": 1 texture made; no stamp of the writer was usable, so there is no time to canvas; 1 "
                "stamp unusable (ahead of the host's clock or more than 10 s old); 0 torn copies thrown away"},
        RunCase{"ExtremeReadingsDoNotOverflow",
                {{0, std::nullopt, 3 * kMs}, {kInt64Min, std::nullopt, kInt64Max}, {kInt64Max, std::nullopt, kInt64Min}},
                0, kHost, ", 3.0 ms to canvas (p99 3.0)",
                "source \"camera\": 3 textures made; writer to canvas 3.0 ms median, 3.0 ms 99th percentile; host frame "
                "interval 16.7 ms, drawing 4.1 ms median; 2 stamps unusable (ahead of the host's clock or more than 10 s "
                "old); 0 torn copies thrown away"},
        RunCase{"HostFiguresMissing", {{kEnd - 2 * kMs, std::nullopt, kEnd}}, 0, HostFrameFigures{}, ", 2.0 ms to canvas (p99 2.0)",
                "source \"camera\": 1 texture made; writer to canvas 2.0 ms median, 2.0 ms 99th percentile; 0 torn copies "
                "thrown away"},
        RunCase{"OnlyDrawingTimeKnown", {{kEnd - 2 * kMs, std::nullopt, kEnd}}, 0, HostFrameFigures{std::nullopt, 3 * kMs},
                ", 2.0 ms to canvas (p99 2.0)",
                "source \"camera\": 1 texture made; writer to canvas 2.0 ms median, 2.0 ms 99th percentile; drawing 3.0 ms "
                "median; 0 torn copies thrown away"}),
    testing_support::CaseLabel());

// The textures beside the frames their writer wrote and the refresh interval that bounds them, so
// that 9 textures from 286 frames reads as the once-a-second refresh it is.
struct FactsCase : testing_support::LabelledCase {
    // Number of FirstDrawn calls, all without stamps, so no latency samples arise.
    std::size_t textures;
    // Frames the writer wrote, or nullopt when unknown, and the refresh interval in milliseconds.
    apps::SourceRunFacts facts;
    const char* opening;
};

class FrameLatencyFactsTest : public ::testing::TestWithParam<FactsCase> {};

TEST_P(FrameLatencyFactsTest, EndOfRunPutsTexturesBesideFramesWrittenAndTheRefreshInterval) {
    FrameLatency latency("camera");
    for (std::size_t i = 0; i < GetParam().textures; ++i) latency.FirstDrawn(std::nullopt, std::nullopt, kEnd);
    const std::string line = latency.EndOfRun(kHost, GetParam().facts);
    // Only the opening, up to the first ';', is compared.
    EXPECT_EQ(line.substr(0, line.find(';')), GetParam().opening) << line;
}

// When no frame was written, "so there is no time to canvas" is added to the opening. An unknown
// frame count drops "from … written" but keeps the refresh interval.
INSTANTIATE_TEST_SUITE_P(
    Facts, FrameLatencyFactsTest,
    ::testing::Values(
        FactsCase{"OnceASecond", 9, {286, 1000},
                  "source \"camera\": 9 textures made from 286 frames written (refresh at most every 1000 ms)"},
        FactsCase{"FollowingTheWriter", 1, {1, 16},
                  "source \"camera\": 1 texture made from 1 frame written (refresh at most every 16 ms)"},
        FactsCase{"NoFrameWritten", 0, {0, 1000},
                  "source \"camera\": 0 textures made from 0 frames written (refresh at most every 1000 ms), so there "
                  "is no time to canvas"},
        FactsCase{"FramesWrittenUnknown", 2, {std::nullopt, 500},
                  "source \"camera\": 2 textures made (refresh at most every 500 ms)"}),
    testing_support::CaseLabel());

// The progress line follows the latest kRecentSamples samples; the end of the run all of them.
TEST(FrameLatencyRecentTest, ProgressIsOverTheLatestSamplesAndTheEndOverAll) {
    FrameLatency latency("camera");
    // 120 samples of 50 ms fill the window exactly.
    for (std::size_t i = 0; i < FrameLatency::kRecentSamples; ++i) latency.FirstDrawn(kEnd - 50 * kMs, std::nullopt, kEnd);
    EXPECT_EQ(latency.ProgressPart(), ", 50.0 ms to canvas (p99 50.0)");
    // The window now holds 2 × 50 ms and 118 × 5 ms. The p99 rank is ceil(118.8) = 119, which in
    // sorted order is a 50, while the median rank 60 is a 5.
    for (std::size_t i = 0; i < FrameLatency::kRecentSamples - 2; ++i) latency.FirstDrawn(kEnd - 5 * kMs, std::nullopt, kEnd);
    EXPECT_EQ(latency.ProgressPart(), ", 5.0 ms to canvas (p99 50.0)") << "two slow samples are still among the latest";
    // One more 5 ms sample pushes out a 50: with 119 × 5 and 1 × 50, rank 119 is 5.
    latency.FirstDrawn(kEnd - 5 * kMs, std::nullopt, kEnd);
    EXPECT_EQ(latency.ProgressPart(), ", 5.0 ms to canvas (p99 5.0)")
        << "one slow sample in the latest 120 is above their 99th percentile";
    // Two 6 ms samples push out the last 50 and one 5, leaving 118 × 5 and 2 × 6, so rank 119 is
    // 6.
    latency.FirstDrawn(kEnd - 6 * kMs, std::nullopt, kEnd);
    latency.FirstDrawn(kEnd - 6 * kMs, std::nullopt, kEnd);
    EXPECT_EQ(latency.ProgressPart(), ", 5.0 ms to canvas (p99 6.0)") << "the window keeps moving once full";
    // All 241 samples, sorted, are 119 × 5, 2 × 6 and 120 × 50. The median rank ceil(120.5) = 121
    // is 6, and the p99 rank ceil(238.59) = 239 is 50.
    EXPECT_EQ(latency.EndOfRun(kHost),
              "source \"camera\": 241 textures made; writer to canvas 6.0 ms median, 50.0 ms 99th percentile; host frame "
              "interval 16.7 ms, drawing 4.1 ms median; 0 torn copies thrown away");
}

struct HostTimesCase : testing_support::LabelledCase {
    // Each pair is passed to FrameDrawn as one frame's start and end reading.
    std::vector<std::pair<std::int64_t, std::int64_t>> frames;  // start, end
    HostFrameFigures expected;
};

class HostFrameTimesTest : public ::testing::TestWithParam<HostTimesCase> {};

// The interval is the median of the gaps between consecutive starts, and the drawing time the
// median of end minus start. Both are nearest-rank medians, so with an even count the lower middle
// value is taken.
TEST_P(HostFrameTimesTest, GivesTheMedianIntervalBetweenStartsAndTheMedianDrawingTime) {
    apps::HostFrameTimes times;
    for (const auto& [start, end] : GetParam().frames) times.FrameDrawn(start, end);
    const HostFrameFigures figures = times.Figures();
    EXPECT_EQ(figures.frame_interval_ns, GetParam().expected.frame_interval_ns);
    EXPECT_EQ(figures.drawing_ns, GetParam().expected.drawing_ns);
}

// In Steady the gaps are 16, 17, 17, giving rank 2 = 17, and the drawing times 4, 4, 4, 5 give
// rank 2 = 4. In OneLateFrame the gaps 17, 17, 17, 83 and drawing times 4, 4, 4, 4, 50 still give
// 17 and 4. A single frame has a drawing time but no gap.
INSTANTIATE_TEST_SUITE_P(
    Frames, HostFrameTimesTest,
    ::testing::Values(HostTimesCase{"None", {}, {std::nullopt, std::nullopt}},
                      HostTimesCase{"OneFrameHasNoInterval", {{100, 104}}, {std::nullopt, 4}},
                      HostTimesCase{"Steady", {{0, 4}, {16, 21}, {33, 37}, {50, 54}}, {17, 4}},
                      // A late frame moves the median interval by one rank, not by its length.
                      HostTimesCase{"OneLateFrame", {{0, 4}, {17, 21}, {100, 150}, {117, 121}, {134, 138}},
                                    {17, 4}}),
    testing_support::CaseLabel());

}  // namespace
