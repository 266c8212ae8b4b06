/*
 * Loads JSON case sets from the QUILLET_CONTRACT_CASES directory, turns each section's named rows
 * into ContractCase values and decodes text fields into byte strings. A set that cannot be read
 * becomes a single "Unreadable" case carrying the problem, which ContractCaseTest::SetUp asserts
 * empty, so a broken set fails instead of running no tests. Text reports a missing key or bad text
 * through ADD_FAILURE and returns an empty string, letting the test go on.
 */
#include "tests/support/contract_cases.h"

#include <cctype>
#include <fstream>

namespace testing_support {
namespace {

nlohmann::json LoadSet(std::string_view file, std::string& problem) {
    const std::string path = std::string(QUILLET_CONTRACT_CASES) + "/" + std::string(file);
    std::ifstream stream(path, std::ios::binary);
    if (!stream) {
        problem = "cannot open the contract cases " + path;
        return {};
    }
    // Parsing without exceptions yields a discarded value on bad JSON, which the next check
    // catches.
    nlohmann::json set = nlohmann::json::parse(stream, nullptr, /*allow_exceptions=*/false);
    if (set.is_discarded() || !set.is_object()) {
        problem = "the contract cases " + path + " are not a JSON object";
        return {};
    }
    return set;
}

// The -1 for any other character is how ContractText rejects a hex string.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::vector<ContractCase> ContractCases(std::string_view file, std::string_view section) {
    std::string problem;
    const nlohmann::json set = LoadSet(file, problem);
    std::vector<ContractCase> cases;
    if (problem.empty()) {
        const auto rows = set.find(std::string(section));
        // A missing section, a non-array and an empty array all count as having no rows.
        if (rows == set.end() || !rows->is_array() || rows->empty()) {
            problem = std::string(file) + " has no rows in \"" + std::string(section) + "\"";
        } else {
            for (const nlohmann::json& row : *rows) {
                // The first row without a string name stops the loop, and the cases gathered so
                // far are dropped for the single problem case.
                const auto name = row.is_object() ? row.find("name") : row.end();
                if (!row.is_object() || name == row.end() || !name->is_string()) {
                    problem = "a row of " + std::string(file) + " \"" + std::string(section) + "\" has no name";
                    break;
                }
                cases.push_back({name->get<std::string>(), row, {}});
            }
        }
    }
    if (!problem.empty()) return {{"Unreadable", {}, problem}};
    return cases;
}

nlohmann::json ContractLayout(std::string& problem) {
    nlohmann::json layout = LoadSet("layout.json", problem);
    // A set that parsed to an empty object also counts as a failure.
    if (problem.empty() && layout.empty()) problem = "layout.json is empty";
    return layout;
}

// A problem from one part of a list does not stop the rest, so the caller must check `problem`
// rather than the result.
std::string ContractText(const nlohmann::json& value, std::string& problem) {
    if (value.is_string()) return value.get<std::string>();
    std::string text;
    if (value.is_array()) {
        for (const nlohmann::json& part : value) text += ContractText(part, problem);
        return text;
    }
    if (value.is_object() && value.contains("hex") && value["hex"].is_string()) {
        const std::string hex = value["hex"].get<std::string>();
        // `high` holds the first digit of a pair and is -1 between pairs; spaces are skipped
        // anywhere, so "6a" and "6 a" both give 6 * 16 + 10 = 106.
        int high = -1;
        for (const char c : hex) {
            if (c == ' ') continue;
            const int digit = HexDigit(c);
            if (digit < 0) {
                problem = "not hex: " + hex;
                return {};
            }
            if (high < 0) {
                high = digit;
            } else {
                text += static_cast<char>(high * 16 + digit);
                high = -1;
            }
        }
        // A dangling last digit is dropped and the bytes decoded so far are still returned.
        if (high >= 0) problem = "an odd number of hex digits: " + hex;
        return text;
    }
    // `count` must be an unsigned integer; the part is decoded once and appended `count` times, so
    // a count of 0 gives an empty text.
    if (value.is_object() && value.contains("repeat") && value.contains("count") && value["count"].is_number_unsigned()) {
        const std::string part = ContractText(value["repeat"], problem);
        for (std::uint64_t i = 0; i < value["count"].get<std::uint64_t>(); ++i) text += part;
        return text;
    }
    // Numbers, objects without these keys and a non-string "hex" all end here.
    problem = "not a text of the contract cases: " + value.dump();
    return {};
}

// Every byte that is not a letter or digit becomes an underscore, so "bad name-1" gives
// "bad_name_1"; the unsigned char cast keeps isalnum defined for bytes above 127.
std::string ContractCaseName::operator()(const ::testing::TestParamInfo<ContractCase>& info) const {
    std::string name;
    for (const char c : info.param.name) {
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    }
    return name;
}

std::string ContractCaseTest::Text(std::string_view key) const {
    std::string problem;
    const auto value = Row().find(std::string(key));
    if (value == Row().end()) {
        ADD_FAILURE() << "the row has no \"" << key << "\"";
        return {};
    }
    std::string text = ContractText(*value, problem);
    if (!problem.empty()) ADD_FAILURE() << problem;
    return text;
}

}  // namespace testing_support
