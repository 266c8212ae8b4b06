#pragma once
// The command-line options of quillet-host --validate, where the host has it.

#include <functional>

#include <CLI/CLI.hpp>

#include "apps/host/host_options.h"

namespace apps {

// Adds --validate, --check and --seed to `app` on POSIX systems (each check runs in a forked child
// process; on Windows it adds nothing). Call the returned function once the command line is
// parsed: it stores in `options` what only then is known.
std::function<void()> AddValidationOptions(CLI::App& app, HostOptions& options);

}  // namespace apps
