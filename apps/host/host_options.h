#pragma once
// Command-line options of quillet-host.

#include <string>

namespace apps {

struct HostOptions {
    std::string scenes_path = "scenes.json";
    double seconds = 0.0;  // run time; 0 with frames 0: until interrupted
    long frames = 0;       // frames to render; takes precedence over seconds
    double fps = 30.0;
    std::string out_dir;   // where snapshots go; empty: none
    std::string plugins_dir = "plugins";
    std::string log_path = "logs/host.log";
    bool help = false;
};

// False with `error` filled for an unknown option or a value out of range.
bool ParseHostOptions(int argc, const char* const* argv, HostOptions& options, std::string& error);
const char* HostUsage();

}  // namespace apps
