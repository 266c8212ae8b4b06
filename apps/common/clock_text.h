#pragma once
// The local time, and the time of day as "HH:MM:SS", for what the programs print and draw.

#include <ctime>
#include <string>

namespace apps {

// The local calendar time of `time`, by the system's reentrant call.
std::tm LocalTime(std::time_t time);

inline std::string ClockText() {
    const std::tm local = LocalTime(std::time(nullptr));
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

}  // namespace apps
