#pragma once
// A case of a parameterised test, known by its `label`: the test is named after it (CaseLabel)
// and listings and failures print it.

#include <concepts>
#include <ostream>
#include <string>

namespace testing_support {

struct LabelledCase {
    const char* label;
};

// Found through the case's base, and preferred over the test framework's byte dump.
template <typename Case>
    requires std::derived_from<Case, LabelledCase>
void PrintTo(const Case& value, std::ostream* os) {
    *os << value.label;
}

struct CaseLabel {
    template <typename TestParamInfo>
    std::string operator()(const TestParamInfo& case_info) const {
        return case_info.param.label;
    }
};

}  // namespace testing_support
