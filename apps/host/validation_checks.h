#pragma once
// The checks of quillet-host --validate. Each runs in a child process of its own, against one
// plug-in module, inside an empty working folder (so a companion start finds no program).

#include <cstdint>
#include <span>
#include <string>

namespace apps {

struct CheckContext {
    std::string module_path;  // absolute
    std::uint64_t seed = 0;
};

struct CheckOutcome {
    bool passed = false;
    std::string detail;  // one line: the figures on success, what went wrong on failure
};

struct ValidationCheck {
    const char* name;
    const char* what;
    CheckOutcome (*run)(const CheckContext& context);
};

std::span<const ValidationCheck> ValidationChecks();

}  // namespace apps
