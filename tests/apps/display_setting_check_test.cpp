#include "apps/host/display_setting_check.h"

#include <gtest/gtest.h>

#include <functional>
#include "tests/support/case_label.h"

namespace {

struct SettingCase : testing_support::LabelledCase {
    std::function<void(XElement&)> set;
    const char* warning;  // empty: none expected
};

class DisplaySettingCheckTest : public ::testing::TestWithParam<SettingCase> {};

TEST_P(DisplaySettingCheckTest, WarnsOncePerMistakeNamingMemberAndForm) {
    XElement data(L"data");
    GetParam().set(data);
    const std::vector<std::string> warnings = apps::CheckDisplaySettings(data, "/scenes/S/Q/data");
    if (std::string(GetParam().warning).empty()) {
        EXPECT_TRUE(warnings.empty()) << warnings.front();
        return;
    }
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find(GetParam().warning), std::string::npos) << warnings[0];
}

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
        SettingCase{"UseColorKeyTwo", [](XElement& d) { d.SetInt(L"useColorKey", 2); }, "true or false"},
        SettingCase{"SignedColourIsFine", [](XElement& d) { d.SetInt(L"color", -1); }, ""},
        SettingCase{"GoodSettings",
                    [](XElement& d) {
                        d.SetInt(L"opacity", 100);
                        d.SetInt(L"useColorKey", 1);
                        d.SetInt(L"keySimilarity", 0);
                    },
                    ""},
        SettingCase{"OtherKeysAreNotChecked", [](XElement& d) { d.SetString(L"guid", L"{x}"); }, ""}),
    testing_support::CaseLabel());

}  // namespace
