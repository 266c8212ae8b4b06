#pragma once
// quillet-host --validate: checks every plug-in module the way a host's plug-in validator does.
// Each check runs in a child process of its own, so a crash or a hang is a reported failure, with
// the seed that repeats the check's random choices.

#include <cstdint>
#include <optional>
#include <string>

namespace apps {

struct ValidationOptions {
    std::string plugins_dir = "plugins";
    std::string check;                  // run only the check of that name; empty: all
    std::optional<std::uint64_t> seed;  // empty: a fresh one, printed
    double timeout_seconds = 120.0;     // per check; longer counts as a hang
};

// Prints a table of checks and their outcomes on standard output; 0 when all passed, 1 otherwise,
// 2 for a check name that does not exist.
int RunValidation(const ValidationOptions& options);

}  // namespace apps
