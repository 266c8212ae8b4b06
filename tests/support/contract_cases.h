#pragma once
// The block contract's cases (contract/cases/*.json) as rows of parameterised tests, shared by
// every C++ test that checks an implementation of the contract.

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

struct ContractCase {
    std::string name;
    nlohmann::json row;
    std::string problem;  // set on the one row that stands for a set that could not be read
};

// The rows of `section` in the set `file` ("names.json"). A set that is missing, unreadable or
// without rows gives one case with a `problem`, so that the test fails instead of running nothing.
std::vector<ContractCase> ContractCases(std::string_view file, std::string_view section);

// layout.json; on a failure the object is empty and `problem` says why.
nlohmann::json ContractLayout(std::string& problem);

// The bytes of a text as the cases give it: a string, {"hex"}, {"repeat", "count"} or a list of
// them. `problem` is set for anything else.
std::string ContractText(const nlohmann::json& value, std::string& problem);

inline void PrintTo(const ContractCase& value, std::ostream* os) { *os << value.name; }

struct ContractCaseName {
    std::string operator()(const ::testing::TestParamInfo<ContractCase>& info) const;
};

// A test over contract cases: fails at once on a row that stands for an unreadable set.
class ContractCaseTest : public ::testing::TestWithParam<ContractCase> {
protected:
    void SetUp() override { ASSERT_EQ(GetParam().problem, "") << "the contract cases are unusable"; }
    const nlohmann::json& Row() const { return GetParam().row; }
    // A text field of the row; fails the test when it is no text.
    std::string Text(std::string_view key) const;
};

}  // namespace testing_support
