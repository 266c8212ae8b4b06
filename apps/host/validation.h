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

// Prints a table of checks and their outcomes on standard output; 0 when all passed, 1 otherwise.
int RunValidation(const ValidationOptions& options);

// quillet-host --validate [--check=NAME] [--seed=N] [--plugins=DIR]: true when the command line
// asks for the validation rather than a run.
bool IsValidationCommand(int argc, const char* const* argv);
// Parses that command line and runs the validation from the host's own folder; 2 for a bad
// command line.
int RunValidationCommand(int argc, const char* const* argv);

}  // namespace apps
