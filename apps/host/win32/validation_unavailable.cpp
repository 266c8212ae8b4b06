#include <cstdio>

#include "apps/host/validation.h"

namespace apps {

// The checks fork a child process each; this host has no --validate, so nothing calls this.
int RunValidation(const ValidationOptions&) {
    std::fprintf(stderr, "quillet-host: --validate is not available on this system\n");
    return 2;
}

}  // namespace apps
