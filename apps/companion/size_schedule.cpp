/*
 * Checks and reads the companion's size schedule, a comma-separated list of WIDTHxHEIGHT:SECONDS
 * entries, and finds which entry is current at a given time. ParseSizeSchedule builds the vector
 * that SizeAt then cycles through.
 */
#include "apps/companion/size_schedule.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "contract/block_layout.h"

namespace apps {

bool ParseSizeSchedule(const std::string& text, std::vector<ScheduledSize>& schedule, std::string& error) {
    // Cleared first, so a failed parse never leaves entries from an earlier call.
    schedule.clear();
    std::stringstream entries(text);
    for (std::string entry; std::getline(entries, entry, ',');) {
        ScheduledSize size{};
        char tail = 0;
        // Exactly three fields must match. Any text after the seconds fills `tail` and makes the
        // count 4: "640x480:2" passes, "640x480:2s" is refused. The negated test also refuses a
        // NaN duration.
        if (std::sscanf(entry.c_str(), "%ux%u:%lf%c", &size.width, &size.height, &size.seconds, &tail) != 3 ||
            !(size.seconds > 0.0) || !std::isfinite(size.seconds)) {
            error = "\"" + entry + "\" is not WIDTHxHEIGHT:SECONDS";
            return false;
        }
        if (!contract::FrameFitsBlock(size.width, size.height)) {
            error = "\"" + entry + "\" does not fit the frame block";
            return false;
        }
        schedule.push_back(size);
    }
    if (schedule.empty()) {
        error = "the size schedule is empty";
        return false;
    }
    return true;
}

// The schedule must not be empty, as ParseSizeSchedule ensures. For 640x480:2,320x240:1 the cycle
// is 3 s: at 7.5 s, `into` is 1.5, so 640x480; at 8.5 s it is 2.5, minus 2 leaves 0.5, so 320x240.
const ScheduledSize& SizeAt(const std::vector<ScheduledSize>& schedule, double elapsed) {
    double cycle = 0.0;
    for (const ScheduledSize& size : schedule) cycle += size.seconds;
    double into = std::fmod(std::max(elapsed, 0.0), cycle);
    for (const ScheduledSize& size : schedule) {
        if (into < size.seconds) return size;
        into -= size.seconds;
    }
    // Reached when rounding in the subtractions leaves `into` not below the last duration.
    return schedule.back();
}

}  // namespace apps
