// Which frame a source's texture holds and when it was first drawn: the host's graphics tell the
// latency of each texture made, destroyed and drawn, while sources advance.
#include "apps/host/texture_latency.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "apps/host/software_graphics.h"
#include "tests/support/case_label.h"

namespace {

using apps::FrameStampsRead;

constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kEnd = 50'000 * kMs;

enum class Step {
    kAdvance,      // source `value` begins to advance
    kAdvanceDone,  // the advance ends
    kMake,         // a texture is made (the header read then gives stamps[value])
    kDestroy,      // the latest texture made and not yet destroyed is destroyed
    kDraw,         // every texture alive is drawn
    kFrameEnd,     // the host frame ends at kEnd + value ms
};

struct Event {
    Step step;
    std::int64_t value = 0;
};

struct LatencyCase : testing_support::LabelledCase {
    std::vector<std::optional<FrameStampsRead>> stamps;  // what the header reads give, by index
    std::vector<Event> events;
    // Per source ("camera", "screen"): the end-of-run texts.
    std::vector<std::string> end_of_run;
};

class TextureLatencyTest : public ::testing::TestWithParam<LatencyCase> {};

TEST_P(TextureLatencyTest, SamplesEachFrameAtItsFirstDrawAndCountsCopiesThrownAway) {
    const LatencyCase& c = GetParam();
    std::size_t next_read = 0;
    apps::TextureLatency latency({"camera", "screen"}, [&](std::size_t) { return c.stamps.at(next_read++); });
    apps::SoftwareGraphics graphics(8, 8, 0xFF000000u);
    graphics.Watch(&latency);
    const std::uint8_t pixels[4] = {1, 2, 3, 4};
    std::vector<Texture*> alive;
    std::size_t made = 0;
    for (const Event& event : c.events) {
        switch (event.step) {
            case Step::kAdvance: latency.Advancing(static_cast<std::size_t>(event.value)); break;
            case Step::kAdvanceDone: latency.AdvanceDone(); break;
            case Step::kMake:
                ASSERT_EQ(static_cast<std::int64_t>(made), event.value) << "the stamps go by order of making";
                alive.push_back(graphics.MakeTexture(1, 1, kColorFormatRGBA, pixels, false, false));
                ++made;
                break;
            case Step::kDestroy:
                ASSERT_FALSE(alive.empty());
                delete alive.back();
                alive.pop_back();
                break;
            case Step::kDraw:
                for (Texture* texture : alive) graphics.DrawSprite(texture, 0xFFFFFFFFu, 0, 0, 8, 8);
                break;
            case Step::kFrameEnd: latency.FrameEnded(kEnd + event.value * kMs); break;
        }
    }
    for (Texture* texture : alive) delete texture;
    ASSERT_EQ(latency.Sources(), c.end_of_run.size());
    for (std::size_t source = 0; source < latency.Sources(); ++source) {
        EXPECT_EQ(latency.Source(source).EndOfRun({}), c.end_of_run[source]) << "source " << source;
    }
}

FrameStampsRead Written(std::int64_t ms_before_end) { return {kEnd - ms_before_end * kMs, std::nullopt}; }

const std::string kCameraNothing =
    "source \"camera\": 0 textures made, so there is no time to canvas; 0 torn copies thrown away";
const std::string kScreenNothing =
    "source \"screen\": 0 textures made, so there is no time to canvas; 0 torn copies thrown away";

INSTANTIATE_TEST_SUITE_P(
    Sequences, TextureLatencyTest,
    ::testing::Values(
        LatencyCase{"KeptAndDrawn",
                    {Written(5)},
                    {{Step::kAdvance, 0}, {Step::kMake, 0}, {Step::kAdvanceDone}, {Step::kDraw}, {Step::kFrameEnd, 0}},
                    {"source \"camera\": 1 texture made; writer to canvas 5.0 ms median, 5.0 ms 99th percentile; 0 torn "
                     "copies thrown away",
                     kScreenNothing}},
        // The reader's copy is thrown away and the next one, of a later frame, kept in the same advance.
        LatencyCase{"ThrownAwayWithinTheAdvance",
                    {Written(20), Written(4)},
                    {{Step::kAdvance, 0}, {Step::kMake, 0}, {Step::kDestroy}, {Step::kMake, 1}, {Step::kAdvanceDone},
                     {Step::kDraw}, {Step::kFrameEnd, 0}},
                    {"source \"camera\": 1 texture made; writer to canvas 4.0 ms median, 4.0 ms 99th percentile; 1 torn "
                     "copy thrown away",
                     kScreenNothing}},
        // Made in one advance, never drawn, destroyed in the next one: dropped, not a torn copy.
        LatencyCase{"UndrawnDestroyedInALaterAdvance",
                    {Written(30), Written(6)},
                    {{Step::kAdvance, 0}, {Step::kMake, 0}, {Step::kAdvanceDone}, {Step::kFrameEnd, 0},
                     {Step::kAdvance, 0}, {Step::kDestroy}, {Step::kMake, 1}, {Step::kAdvanceDone}, {Step::kDraw},
                     {Step::kFrameEnd, 0}},
                    {"source \"camera\": 1 texture made; writer to canvas 6.0 ms median, 6.0 ms 99th percentile; 0 torn "
                     "copies thrown away",
                     kScreenNothing}},
        LatencyCase{"UndrawnDestroyedBetweenAdvances",
                    {Written(30)},
                    {{Step::kAdvance, 0}, {Step::kMake, 0}, {Step::kAdvanceDone}, {Step::kDestroy}, {Step::kFrameEnd, 0}},
                    {kCameraNothing, kScreenNothing}},
        // A texture drawn in many host frames is one frame, sampled at the end of the first.
        LatencyCase{"DrawnInThreeFramesCountsOnce",
                    {Written(2)},
                    {{Step::kAdvance, 0}, {Step::kMake, 0}, {Step::kAdvanceDone}, {Step::kDraw}, {Step::kFrameEnd, 1},
                     {Step::kDraw}, {Step::kFrameEnd, 17}, {Step::kDraw}, {Step::kFrameEnd, 34}},
                    {"source \"camera\": 1 texture made; writer to canvas 3.0 ms median, 3.0 ms 99th percentile; 0 torn "
                     "copies thrown away",
                     kScreenNothing}},
        // The sample is taken at the end of the frame the texture is first drawn in, not when made.
        LatencyCase{"SampledAtTheFrameOfTheFirstDraw",
                    {Written(2)},
                    {{Step::kAdvance, 0}, {Step::kMake, 0}, {Step::kAdvanceDone}, {Step::kFrameEnd, 0}, {Step::kDraw},
                     {Step::kFrameEnd, 16}},
                    {"source \"camera\": 1 texture made; writer to canvas 18.0 ms median, 18.0 ms 99th percentile; 0 "
                     "torn copies thrown away",
                     kScreenNothing}},
        // A reader that does not follow a live writer copies an unchanged frame at each refresh.
        LatencyCase{"SameFrameInANewTextureIsSampledOnce",
                    {FrameStampsRead{kEnd - 5 * kMs, std::nullopt, 3}, FrameStampsRead{kEnd - 5 * kMs, std::nullopt, 3}},
                    {{Step::kAdvance, 0}, {Step::kMake, 0}, {Step::kAdvanceDone}, {Step::kDraw}, {Step::kFrameEnd, 0},
                     {Step::kAdvance, 0}, {Step::kDestroy}, {Step::kMake, 1}, {Step::kAdvanceDone}, {Step::kDraw},
                     {Step::kFrameEnd, 16}},
                    {"source \"camera\": 1 texture made; writer to canvas 5.0 ms median, 5.0 ms 99th percentile; 0 torn "
                     "copies thrown away",
                     kScreenNothing}},
        LatencyCase{"UnstampedFramesAreToldApartBySequence",
                    {FrameStampsRead{std::nullopt, std::nullopt, 3}, FrameStampsRead{std::nullopt, std::nullopt, 4}},
                    {{Step::kAdvance, 0}, {Step::kMake, 0}, {Step::kAdvanceDone}, {Step::kDraw}, {Step::kFrameEnd, 0},
                     {Step::kAdvance, 0}, {Step::kDestroy}, {Step::kMake, 1}, {Step::kAdvanceDone}, {Step::kDraw},
                     {Step::kFrameEnd, 16}},
                    {"source \"camera\": 2 textures made; the writer stamps no frames, so there is no time to canvas; 0 "
                     "torn copies thrown away",
                     kScreenNothing}},
        LatencyCase{"MadeWhileNoSourceAdvances",
                    {},
                    {{Step::kMake, 0}, {Step::kDraw}, {Step::kFrameEnd, 0}, {Step::kDestroy}},
                    {kCameraNothing, kScreenNothing}},
        LatencyCase{"MadeAfterTheAdvanceEnded",
                    {},
                    {{Step::kAdvance, 0}, {Step::kAdvanceDone}, {Step::kMake, 0}, {Step::kDestroy}, {Step::kFrameEnd, 0}},
                    {kCameraNothing, kScreenNothing}},
        LatencyCase{"HeaderUnreadableGivesNoSample",
                    {std::nullopt},
                    {{Step::kAdvance, 0}, {Step::kMake, 0}, {Step::kAdvanceDone}, {Step::kDraw}, {Step::kFrameEnd, 0}},
                    {kCameraNothing, kScreenNothing}},
        LatencyCase{"UnstampedWriter",
                    {FrameStampsRead{}},
                    {{Step::kAdvance, 1}, {Step::kMake, 0}, {Step::kAdvanceDone}, {Step::kDraw}, {Step::kFrameEnd, 0}},
                    {kCameraNothing,
                     "source \"screen\": 1 texture made; the writer stamps no frames, so there is no time to canvas; 0 "
                     "torn copies thrown away"}},
        // Each source's copies go to it: a copy thrown away by the second source is not the first's.
        LatencyCase{"TwoSources",
                    {FrameStampsRead{kEnd - 7 * kMs, kEnd - 9 * kMs}, Written(1), Written(3)},
                    {{Step::kAdvance, 0}, {Step::kMake, 0}, {Step::kAdvanceDone}, {Step::kAdvance, 1}, {Step::kMake, 1},
                     {Step::kDestroy}, {Step::kMake, 2}, {Step::kAdvanceDone}, {Step::kDraw}, {Step::kFrameEnd, 0}},
                    {"source \"camera\": 1 texture made; writer to canvas 7.0 ms median, 7.0 ms 99th percentile; capture "
                     "to canvas 9.0 ms median, 9.0 ms 99th percentile; 0 torn copies thrown away",
                     "source \"screen\": 1 texture made; writer to canvas 3.0 ms median, 3.0 ms 99th percentile; 1 torn "
                     "copy thrown away"}},
        LatencyCase{"SourceBeyondTheWatchedIsNone",
                    {},
                    {{Step::kAdvance, 2}, {Step::kMake, 0}, {Step::kDestroy}, {Step::kAdvanceDone}, {Step::kFrameEnd, 0}},
                    {kCameraNothing, kScreenNothing}}),
    testing_support::CaseLabel());

}  // namespace
