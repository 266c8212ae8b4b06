#include <gtest/gtest.h>

#include "apps/companion/size_schedule.h"
#include "apps/host/host_options.h"

namespace {

TEST(SizeScheduleTest, CyclesThroughItsSizes) {
    std::vector<apps::ScheduledSize> schedule;
    std::string error;
    ASSERT_TRUE(apps::ParseSizeSchedule("640x360:4,960x540:2", schedule, error)) << error;
    EXPECT_EQ(apps::SizeAt(schedule, 0.0).width, 640u);
    EXPECT_EQ(apps::SizeAt(schedule, 4.5).width, 960u);
    EXPECT_EQ(apps::SizeAt(schedule, 6.1).width, 640u);
}

TEST(SizeScheduleTest, RefusesWhatIsNotASchedule) {
    std::vector<apps::ScheduledSize> schedule;
    std::string error;
    for (const char* text : {"", "640x360", "640x360:0", "640x360:2x", "2048x1024:1", "0x10:1", "a,b"}) {
        EXPECT_FALSE(apps::ParseSizeSchedule(text, schedule, error)) << text;
    }
}

TEST(HostOptionsTest, ReadsEveryOptionAndRefusesBadValues) {
    apps::HostOptions options;
    std::string error;
    const char* good[] = {"quillet-host", "--scenes", "s.json", "--frames", "12", "--fps", "60", "--out", "o"};
    ASSERT_TRUE(apps::ParseHostOptions(9, good, options, error)) << error;
    EXPECT_EQ(options.scenes_path, "s.json");
    EXPECT_EQ(options.frames, 12);
    EXPECT_EQ(options.fps, 60.0);
    EXPECT_EQ(options.out_dir, "o");
    for (const std::vector<const char*>& bad :
         {std::vector<const char*>{"h", "--fps", "0"}, {"h", "--frames", "-3"}, {"h", "--seconds", "ten"},
          {"h", "--what", "1"}, {"h", "--out"}}) {
        apps::HostOptions ignored;
        EXPECT_FALSE(apps::ParseHostOptions(static_cast<int>(bad.size()), bad.data(), ignored, error)) << bad[1];
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
