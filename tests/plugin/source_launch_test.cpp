// A source starts its companion through the launcher, as configuring it does.
#include <gtest/gtest.h>

#include "launcher/launch_companion.h"
#include "plugin/quillet_image_source.h"
#include "plugin/source_callbacks.h"
#include "tests/support/capturing_log.h"
#include "tests/support/fake_clock.h"
#include "tests/support/launch_gate_tick.h"
#include "tests/support/recorded_launches.h"
#include "tests/support/recording_host.h"
#include "tests/support/scene_tree.h"

namespace {

using testing_support::CapturingLog;
using testing_support::FakeClock;
using testing_support::RecordedLaunches;

class LaunchCompanionTest : public ::testing::Test {
protected:
    testing_support::RecordingHost host;
    CapturingLog log;
    FakeClock clock{testing_support::NextGateTick()};
    RecordedLaunches launches;
    testing_support::SceneTree tree;
};

// Configure launches once. A Start 50 ms later adds no launch, while a Start 101 ms after
// configure launches again with the same parameters, and the data element holds a 38-character
// guid.
TEST_F(LaunchCompanionTest, ConfigureThenStartWithin100MsLaunchesOnce) {
    EXPECT_TRUE(ConfigureBitmapSource(tree.source));
    ImageSource* source = CreateBitmapSource(tree.source->GetElement(L"data"));
    ASSERT_NE(source, nullptr);
    clock.Advance(50);
    source->Start();
    EXPECT_EQ(launches.launches.size(), 1u);
    clock.Advance(51);
    source->Start();
    ASSERT_EQ(launches.launches.size(), 2u);
    EXPECT_EQ(launches.launches[0].parameters, launches.launches[1].parameters);
    const std::wstring guid = tree.data->GetString(L"guid", L"");
    EXPECT_EQ(guid.size(), 38u);
    delete source;
}

// Stop leaves every record untouched: no log line, no launch, and no key added to or removed from
// the data element.
TEST_F(LaunchCompanionTest, StopChangesNothing) {
    ImageSource* source = CreateBitmapSource(tree.data);
    ASSERT_NE(source, nullptr);
    log.lines.clear();
    const std::size_t keys = tree.data->Keys().size();
    source->Stop();
    EXPECT_TRUE(log.lines.empty());
    EXPECT_TRUE(launches.launches.empty());
    EXPECT_EQ(tree.data->Keys().size(), keys);
    delete source;
}

}  // namespace
