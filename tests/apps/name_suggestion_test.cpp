#include "apps/host/name_suggestion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/case_label.h"

namespace {

struct SuggestionCase : testing_support::LabelledCase {
    const wchar_t* typed;
    std::vector<std::wstring> registered;
    const wchar_t* meant;  // empty: no suggestion
};

const std::vector<std::wstring> kQuillet{L"Vantor直播Quillet", L"ColorSource"};

class ClosestNameTest : public ::testing::TestWithParam<SuggestionCase> {};

TEST_P(ClosestNameTest, SuggestsOnlyANameThatWasLikelyMeant) {
    EXPECT_EQ(apps::ClosestName(GetParam().typed, GetParam().registered), GetParam().meant);
}

INSTANTIATE_TEST_SUITE_P(
    Names, ClosestNameTest,
    ::testing::Values(
        // What a keyboard without the two wide letters types.
        SuggestionCase{"WithoutTheWideLetters", L"VantorQuillet", kQuillet, L"Vantor直播Quillet"},
        SuggestionCase{"OtherCase", L"vantor直播quillet", kQuillet, L"Vantor直播Quillet"},
        SuggestionCase{"ALetterChanged", L"ColourSource", kQuillet, L"ColorSource"},
        SuggestionCase{"APartOfIt", L"Quillet", kQuillet, L"Vantor直播Quillet"},
        SuggestionCase{"TheNameAndMore", L"Vantor直播QuilletSource", kQuillet, L"Vantor直播Quillet"},
        SuggestionCase{"NothingAlike", L"NoSuchSource", kQuillet, L""},
        SuggestionCase{"TooShortToBeAPart", L"Co", kQuillet, L""},
        SuggestionCase{"TooManyEdits", L"VideoSource", kQuillet, L""},
        SuggestionCase{"NothingTyped", L"", kQuillet, L""},
        SuggestionCase{"NothingRegistered", L"VantorQuillet", {}, L""},
        // Two names as close: a guess between them would mislead.
        SuggestionCase{"TwoAsClose", L"Source", {L"ASource", L"BSource"}, L""}),
    testing_support::CaseLabel());

}  // namespace
