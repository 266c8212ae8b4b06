/*
 * Breaks a time_t into local calendar fields through localtime_s.
 */
#include <time.h>

#include "apps/common/clock_text.h"

namespace apps {

std::tm LocalTime(std::time_t time) {
    std::tm local{};
    ::localtime_s(&local, &time);
    return local;
}

}  // namespace apps
