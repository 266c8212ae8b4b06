/*
 * Adds --validate and its options to a CLI11 app and returns a function to run once parsing is
 * done. --check and --seed need --validate, and --validate excludes the options only a normal run
 * uses. The seed is parsed into a shared value and reaches the options only through the returned
 * function.
 */
#include <cstdint>
#include <memory>

#include "apps/host/validation_options.h"

namespace apps {

std::function<void()> AddValidationOptions(CLI::App& app, HostOptions& options) {
    CLI::Option* validate =
        app.add_flag("--validate", options.validate,
                     "Check every plug-in module instead of running: each check in a child process of its own,\n"
                     "a table of results on standard output, exit status 1 when any check failed")
            ->group("Validation");
    app.add_option("--check", options.validate_check, "Run only the check of that name")
        ->type_name("NAME")
        ->default_str("all")
        ->needs(validate)
        ->group("Validation");
    // Held in a shared_ptr because the returned function outlives this call and reads the parsed
    // value later.
    auto seed = std::make_shared<std::uint64_t>(0);
    CLI::Option* seed_option = app.add_option("--seed", *seed, "Seed of the checks' random choices, to repeat a run")
                                   ->type_name("N")
                                   ->check(CLI::NonNegativeNumber)
                                   ->default_str("a fresh one, printed")
                                   ->needs(validate)
                                   ->group("Validation");
    // get_option looks these up by name, so they must already be on the app when this runs.
    for (const char* run_only : {"--scenes", "--seconds", "--frames", "--fps", "--out", "--log"}) {
        validate->excludes(app.get_option(run_only));
    }
    return [seed_option, seed, &options] {
        // validate_seed changes only when --seed was given; otherwise it keeps whatever it held.
        if (seed_option->count() > 0) options.validate_seed = *seed;
    };
}

}  // namespace apps
