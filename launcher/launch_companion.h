#pragma once
// Starting the companion program for a scene, at most once per 100 ms across the process.

#include <cstdint>

#include "host/string.h"

inline constexpr const char* kCompanionPath = "plugins\\VantorQuillet\\Quillet.exe";
// Where the companion's output and errors go, beside the host's log: never the host's own streams,
// which a caller reading the host's output would otherwise see held open by the companion.
inline constexpr const char* kCompanionOutputPath = "logs\\companion.log";
inline constexpr std::int32_t kLaunchIntervalMs = 100;

// The process-wide time gate: accepts a request more than 100 ms after the last accepted one.
class LaunchGate {
public:
    // True, and the request is recorded, when it passes the gate.
    bool Accept(std::uint32_t now);

private:
    std::uint32_t last_launch_tick_ = 0;
    bool has_launched_ = false;
};

// Starts the companion with "4", the host's process id and the scene key, its input empty and its
// output appended to kCompanionOutputPath. 0 when the request was
// dropped by the gate or the companion started; otherwise the last-error code of the failed start.
std::uint32_t LaunchCompanion(const String& sceneGuid);
