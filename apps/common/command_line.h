#pragma once
// The conventions the programs' command lines share: --help on standard output with every
// default, --version, --name=value and --name value, and errors that name the argument.

#include <CLI/CLI.hpp>
#include <optional>
#include <ostream>

namespace apps {

// Exit statuses shared by the programs.
inline constexpr int kExitOk = 0;
inline constexpr int kExitNotDone = 1;       // ran, but something asked for could not be done
inline constexpr int kExitBadInput = 2;      // bad command line or configuration
inline constexpr int kExitInterrupted = 130; // stopped by a signal (after saving)

// The project's version, one number for every program.
const char* ProjectVersion();

// Sets the options every program has: --help (also -h), --version and defaults shown in the help.
void AddCommonOptions(CLI::App& app);

// A number from `low` to `high`. NaN and the infinities are refused however written, and so is a
// number other than 0 too small to be told from it.
CLI::Validator FiniteRange(double low, double high);

// Parses the command line. Empty to go on; otherwise the status to exit with, after the help or
// version on `out` (status 0) or the error and a hint on `err` (status 2).
std::optional<int> ParseCommandLine(CLI::App& app, int argc, const char* const* argv, std::ostream& out,
                                    std::ostream& err);

}  // namespace apps
