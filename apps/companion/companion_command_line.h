#pragma once
// The demo companion's command line: options first, then exactly what the plug-in passes (MODE,
// HOST_PID and the channel). Everything from MODE on is taken as it stands, so a channel that
// begins with '-' ("--help", "-x", "a --sizes 1x1:1") is a channel, never an option.

#include <optional>
#include <ostream>
#include <string>

namespace apps {

struct CompanionArguments {
    std::string mode;
    long host_pid = 0;
    std::string channel;  // arguments 3 and after, joined again with single spaces
    std::string sizes = "640x360:60";
    std::string pattern = "moving";
    double fps = 30.0;
};

// Parses argv into `arguments`. Empty to go on; otherwise the status to exit with, after the help
// or version on `out` (status 0) or an error naming the argument on `err` (status 2).
std::optional<int> ParseCompanionCommandLine(int argc, const char* const* argv, CompanionArguments& arguments,
                                             std::ostream& out, std::ostream& err);

}  // namespace apps
