/*
 * Compares each key of a data element against a fixed table of display settings and returns one
 * warning per mismatch. Text and fractions always warn. Whole numbers are range-checked except for
 * colours, which take any 32-bit value. Keys that match no setting are ignored.
 */
#include "apps/host/display_setting_check.h"

#include <cstdint>
#include <limits>

#include "host/string.h"

namespace apps {
namespace {

// One row per setting: its key name, the expected form, the allowed range, and what the source
// does with a wrong value.
struct DisplaySetting {
    const wchar_t* key;
    const char* expected;
    std::int64_t low, high;  // whole numbers, the 32 bits of a colour read as signed or unsigned
    const char* when_wrong;
};

// The colour range covers both the signed and the unsigned reading of 32 bits.
// CheckDisplaySettings recognises a colour row by its high bound being kColorHigh.
constexpr std::int64_t kColorLow = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kColorHigh = 0xFFFFFFFFll;

constexpr DisplaySetting kSettings[] = {
    {L"opacity", "a whole number of percent from 0 to 100", 0, 100, "100 is used"},
    {L"color", "a colour as a whole number 0xAARRGGBB, e.g. 4294967295 for white", kColorLow, kColorHigh,
     "white is used"},
    {L"useColorKey", "true or false (or 1 or 0)", 0, 1, "any number but 0 turns it on"},
    {L"keyColor", "a colour as a whole number 0xAARRGGBB, e.g. 4278255360 for green", kColorLow, kColorHigh,
     "white is used"},
    {L"keySimilarity", "a whole number of hundredths from 0 to 100", 0, 100, "10 is used"},
    {L"keyBlend", "a whole number of hundredths from 0 to 100", 0, 100, "0 is used"},
    {L"refreshInterval", "a whole number of milliseconds from 1 to 1000", 1, 1000, "1000 is used"},
};

std::string Narrow(const std::wstring& wide) { return Utf8FromWide(wide.data(), wide.size()); }

}  // namespace

std::vector<std::string> CheckDisplaySettings(const XElement& data, const std::string& path,
                                              const SceneDocument* document) {
    std::vector<std::string> warnings;
    // Every key is compared with every row, so a key name matching no row produces no warning.
    for (const XElement::Key& key : data.Keys()) {
        for (const DisplaySetting& setting : kSettings) {
            if (key.name != setting.key) continue;
            const std::string member = path + "/" + Narrow(key.name);
            if (const auto* text = std::get_if<std::wstring>(&key.value)) {
                warnings.push_back(member + ": expected " + setting.expected + ", not the text \"" + Narrow(*text) +
                                   "\"; unless it starts with digits, " + setting.when_wrong);
            } else if (const auto* real = std::get_if<float>(&key.value)) {
                warnings.push_back(member + ": expected " + setting.expected + ", not the fraction " +
                                   std::to_string(*real) + "; it is cut to a whole number");
            } else {
                // Colours may be written signed or unsigned; both give the same 32 bits. The other
                // settings are read as unsigned, so -1 and 4294967295 alike lie above the range.
                const std::int32_t bits = std::get<std::int32_t>(key.value);
                // Read as unsigned: a key holding -1 becomes 4294967295, above every non-colour
                // bound. Opacity 150 warns because 150 > 100, and opacity -5 warns as 4294967291.
                const std::int64_t value = static_cast<std::uint32_t>(bits);
                const bool is_color = setting.high == kColorHigh;
                if (!is_color && (value < setting.low || value > setting.high)) {
                    // Without a document, or without a record for this key, the signed value the
                    // key holds is quoted.
                    const WrittenKey* written = document ? document->Written(&data, key.name) : nullptr;
                    warnings.push_back(member + ": expected " + setting.expected + ", not " +
                                       (written ? written->literal : std::to_string(bits)));
                }
            }
        }
    }
    return warnings;
}

}  // namespace apps
