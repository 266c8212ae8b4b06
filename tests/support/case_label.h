#pragma once
// Names a parameterised test case after its `label`.

#include <string>

namespace testing_support {

struct CaseLabel {
    template <typename TestParamInfo>
    std::string operator()(const TestParamInfo& case_info) const {
        return case_info.param.label;
    }
};

}  // namespace testing_support
