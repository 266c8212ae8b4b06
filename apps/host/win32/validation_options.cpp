#include "apps/host/validation_options.h"

namespace apps {

// The checks fork a child process each: the Windows host has no --validate.
std::function<void()> AddValidationOptions(CLI::App&, HostOptions&) {
    return [] {};
}

}  // namespace apps
