#pragma once
// A source's display settings, read from its data element.

#include <cstdint>

class XElement;

struct DisplaySettings {
    bool useColorKey = false;
    std::uint32_t keyColor = 0xFFFFFFFFu;  // the colour the key removes
    std::uint32_t keySimilarity = 10;      // hundredths
    std::uint32_t keyBlend = 0;            // hundredths
    std::uint32_t opacity = 100;           // percent, 0 to 100 once read
    std::uint32_t color = 0xFFFFFFFFu;     // sprite tint; its low 24 bits are used
};

// Reads the six keys in their fixed order; integers are kept bit for bit, opacity above 100
// (as unsigned, so negatives too) becomes 100.
void ReadDisplaySettings(const XElement& data, DisplaySettings& settings);
