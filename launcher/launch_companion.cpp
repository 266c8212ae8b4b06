#include "launcher/launch_companion.h"

#include <cstdio>
#include <string>

#include "host/log.h"
#include "platform/process_id.h"
#include "platform/program_start.h"
#include "platform/tick.h"
#include "platform/tick_interval.h"

namespace {

// The shell launcher's results of 32 and below are failures.
constexpr std::uint32_t kLastFailureResult = 32;

LaunchGate& ProcessLaunchGate() {
    static LaunchGate gate;
    return gate;
}

}  // namespace

bool LaunchGate::Accept(std::uint32_t now) {
    if (!platform::IntervalElapsed(now, last_launch_tick_, has_launched_, kLaunchIntervalMs)) {
        return false;
    }
    last_launch_tick_ = now;
    has_launched_ = true;
    return true;
}

std::uint32_t LaunchCompanion(const String& sceneGuid) {
    if (!ProcessLaunchGate().Accept(platform::TickCount())) return 0;
    const std::string scene_key = sceneGuid.CreateUTF8String();
    const std::string parameters =
        "4 " + std::to_string(platform::CurrentProcessId()) + " " + scene_key;
    const platform::ProgramStart start = platform::StartProgram(kCompanionPath, parameters.c_str(), kCompanionOutputPath);
    if (start.result <= kLastFailureResult) {
        Log(L"return value:%d\n", static_cast<int>(start.result));
        Log(L"GetLastError: %d", static_cast<int>(start.last_error));
        // The two lines above are kept as they always were; this one tells a person what to mend,
        // naming the companion once, as the system writes its path.
        const std::string path = start.shown_path.empty() ? kCompanionPath : start.shown_path;
        const std::string reason = start.reason.empty() ? "error " + std::to_string(start.last_error) : start.reason;
        const std::string named = reason.find(path) == std::string::npos ? " " + path : "";
        AppWarning(L"LaunchCompanion: the companion%ls could not be started: %ls", String(named.c_str()).Array(),
                   String(reason.c_str()).Array());
        return start.last_error;
    }
    Log(L"Successed!");
    return 0;
}
