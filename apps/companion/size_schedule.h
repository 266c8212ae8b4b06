#pragma once
// The frame sizes the companion goes through: "WIDTHxHEIGHT:SECONDS,..." repeated in turn.

#include <string>
#include <vector>

namespace apps {

struct ScheduledSize {
    unsigned width;
    unsigned height;
    double seconds;
};

// False with `error` filled when the text is not a list of sizes with positive durations or a
// size does not fit the frame block.
bool ParseSizeSchedule(const std::string& text, std::vector<ScheduledSize>& schedule, std::string& error);
// The size at `elapsed` seconds into the repeating schedule.
const ScheduledSize& SizeAt(const std::vector<ScheduledSize>& schedule, double elapsed);

}  // namespace apps
