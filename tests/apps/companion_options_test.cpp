/*
 * Checks ParseSizeSchedule, which reads comma-separated "WIDTHxHEIGHT:SECONDS" entries, and
 * SizeAt, which picks the size in force at a given time and repeats the schedule.
 */
#include <gtest/gtest.h>

#include "apps/companion/size_schedule.h"

namespace {

TEST(SizeScheduleTest, CyclesThroughItsSizes) {
    std::vector<apps::ScheduledSize> schedule;
    std::string error;
    ASSERT_TRUE(apps::ParseSizeSchedule("640x360:4,960x540:2", schedule, error)) << error;
    EXPECT_EQ(apps::SizeAt(schedule, 0.0).width, 640u);
    EXPECT_EQ(apps::SizeAt(schedule, 4.5).width, 960u);
    // The schedule lasts 4 + 2 = 6 s, so 6.1 s wraps round to 0.1 s and falls in the first size
    // again.
    EXPECT_EQ(apps::SizeAt(schedule, 6.1).width, 640u);
}

TEST(SizeScheduleTest, RefusesWhatIsNotASchedule) {
    std::vector<apps::ScheduledSize> schedule;
    std::string error;
    for (const char* text : {"", "640x360", "640x360:0", "640x360:2x", "2048x1024:1", "0x10:1", "a,b"}) {
        EXPECT_FALSE(apps::ParseSizeSchedule(text, schedule, error)) << text;
    }
}

}  // namespace
