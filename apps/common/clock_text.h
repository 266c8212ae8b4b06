#pragma once
// The local time of day as "HH:MM:SS", for what the programs print and draw.

#include <ctime>
#include <string>

namespace apps {

inline std::string ClockText() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

}  // namespace apps
