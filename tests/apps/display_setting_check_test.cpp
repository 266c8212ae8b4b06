/*
 * Checks CheckDisplaySettings, which looks through a source's data element and returns one warning
 * for each setting of the wrong form or out of its range. Each warning starts with the element's
 * path and the key. A case either fills an XElement through its `set` function, or gives JSON text
 * that ParseSceneConfiguration turns into a SceneDocument. In that second way the document's root
 * is checked, with the document passed beside it. Keys the checker does not look at are left
 * alone.
 */
#include "apps/host/display_setting_check.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include "tests/support/case_label.h"

namespace {

struct SettingCase : testing_support::LabelledCase {
    std::function<void(XElement&)> set;  // null: the data element is `written`, loaded as a scene file
    const char* warning;                 // empty: none expected
    // JSON text of a scene file; when it is given, `set` is not called.
    const char* written = nullptr;
};

class DisplaySettingCheckTest : public ::testing::TestWithParam<SettingCase> {};

TEST_P(DisplaySettingCheckTest, WarnsOncePerMistakeNamingMemberAndForm) {
    XElement set_data(L"data");
    std::unique_ptr<apps::SceneDocument> document;
    if (GetParam().written) {
        std::string error;
        // Going through a parsed document lets the checker quote a number as written, even one
        // that does not fit the 32 bits it is kept in.
        document = apps::ParseSceneConfiguration(GetParam().written, error);
        ASSERT_NE(document, nullptr) << error;
    } else {
        GetParam().set(set_data);
    }
    // With a document the checked element is its root; otherwise it is the one filled by `set`.
    const XElement& data = document ? document->Root() : set_data;
    // This path is the prefix every warning starts with, as the first two cases show in full.
    const std::vector<std::string> warnings = apps::CheckDisplaySettings(data, "/scenes/S/Q/data", document.get());
    if (std::string(GetParam().warning).empty()) {
        EXPECT_TRUE(warnings.empty()) << warnings.front();
        return;
    }
    // Exactly one warning: a single mistake must not be reported twice.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find(GetParam().warning), std::string::npos) << warnings[0];
}

// The cases give the rules. Opacity is a whole percent from 0 to 100. refreshInterval is whole
// milliseconds from 1 to 1000, so 1000 passes and 1001 fails. useColorKey may be only true or
// false. keySimilarity must be a whole number, not a fraction, and keyBlend must not be negative.
// A colour given as hex text is refused, while a negative whole-number colour is accepted.
INSTANTIATE_TEST_SUITE_P(
    Settings, DisplaySettingCheckTest,
    ::testing::Values(
        SettingCase{"HexTextColour", [](XElement& d) { d.SetString(L"keyColor", L"#00ff00"); },
                    "/scenes/S/Q/data/keyColor: expected a colour as a whole number"},
        SettingCase{"WordOpacity", [](XElement& d) { d.SetString(L"opacity", L"half"); },
                    "/scenes/S/Q/data/opacity: expected a whole number of percent from 0 to 100, not the text \"half\""},
        SettingCase{"OpacityAbove100", [](XElement& d) { d.SetInt(L"opacity", 150); }, "not 150"},
        SettingCase{"FractionSimilarity", [](XElement& d) { d.SetFloat(L"keySimilarity", 0.5f); }, "not the fraction"},
        SettingCase{"NegativeBlend", [](XElement& d) { d.SetInt(L"keyBlend", -1); }, "keyBlend"},
        SettingCase{"RefreshIntervalZero", [](XElement& d) { d.SetInt(L"refreshInterval", 0); },
                    "refreshInterval: expected a whole number of milliseconds from 1 to 1000, not 0"},
        // The whole warning: the number is quoted as written, not as the 32 bits it is kept in.
        SettingCase{"RefreshInterval1000", nullptr, "", R"({"refreshInterval": 1000})"},
        SettingCase{"RefreshInterval1001", nullptr,
                    "refreshInterval: expected a whole number of milliseconds from 1 to 1000, not 1001",
                    R"({"refreshInterval": 1001})"},
        SettingCase{"RefreshInterval2147483647", nullptr, "from 1 to 1000, not 2147483647",
                    R"({"refreshInterval": 2147483647})"},
        SettingCase{"RefreshInterval2147483648", nullptr, "from 1 to 1000, not 2147483648",
                    R"({"refreshInterval": 2147483648})"},
        SettingCase{"RefreshInterval3000000000", nullptr, "from 1 to 1000, not 3000000000",
                    R"({"refreshInterval": 3000000000})"},
        SettingCase{"RefreshInterval4294967295", nullptr, "from 1 to 1000, not 4294967295",
                    R"({"refreshInterval": 4294967295})"},
        SettingCase{"RefreshIntervalMinus5", nullptr, "from 1 to 1000, not -5", R"({"refreshInterval": -5})"},
        SettingCase{"UseColorKeyTwo", [](XElement& d) { d.SetInt(L"useColorKey", 2); }, "true or false"},
        SettingCase{"SignedColourIsFine", [](XElement& d) { d.SetInt(L"color", -1); }, ""},
        SettingCase{"GoodSettings",
                    [](XElement& d) {
                        d.SetInt(L"opacity", 100);
                        d.SetInt(L"useColorKey", 1);
                        // A whole-number 0 passes where the float 0.5 in an earlier case does not.
                        d.SetInt(L"keySimilarity", 0);
                    },
                    ""},
        SettingCase{"OtherKeysAreNotChecked", [](XElement& d) { d.SetString(L"guid", L"{x}"); }, ""}),
    testing_support::CaseLabel());

}  // namespace
