#pragma once
// The checks of quillet-host --validate. Each runs in a child process of its own, against one
// plug-in module, inside an empty working folder (so a companion start finds no program).

#include <cstdint>
#include <span>
#include <string>

namespace apps {

struct CheckContext {
    int module_descriptor = -1;  // the module's file, checked and held open by the parent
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
