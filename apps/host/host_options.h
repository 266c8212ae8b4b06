#pragma once
// Command-line options of quillet-host.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

namespace apps {

struct HostOptions {
    std::string scenes_path = "scenes.json";
    double seconds = 0.0;  // run time; 0: until interrupted (unless frames is set)
    long frames = 0;       // frames to render; 0: not limited by count. Takes precedence over seconds
    double fps = 30.0;
    std::string out_dir;   // where snapshots go; empty: none
    std::string plugins_dir = "plugins";
    std::string log_path = "logs/host.log";
    std::string publish_channel;  // the channel each composed canvas is written to; empty: none
    // Which paths the user gave: those are taken from the caller's folder, the others from the
    // host's own.
    bool scenes_given = false, out_given = false, plugins_given = false, log_given = false;

    // --validate: check the plug-in modules instead of running a scene.
    bool validate = false;
    std::string validate_check;                 // only the check of that name; empty: all
    std::optional<std::uint64_t> validate_seed;  // empty: a fresh one, printed
};

// Parses the command line. Empty to run; otherwise the status to exit with, after the help or
// version on `out` or the error on `err`.
std::optional<int> ParseHostOptions(int argc, const char* const* argv, HostOptions& options, std::ostream& out,
                                    std::ostream& err);

// Makes the user's paths absolute against `caller_folder` and the defaults against `host_folder`.
void ResolveHostPaths(HostOptions& options, const std::string& caller_folder, const std::string& host_folder);

}  // namespace apps
