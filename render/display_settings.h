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
    // How often, in ms, the frame reader may remake the texture: 1 to 1000. At 1000 it refreshes
    // once a second from whatever the pixels hold; below, it follows the companion frame by frame.
    std::uint32_t refreshInterval = 1000;
};

// Reads the six display keys in their fixed order, then "refreshInterval"; integers are kept bit
// for bit, opacity above 100 (as unsigned, so negatives too) becomes 100, and a refresh interval
// of 0 reads as 1 and one above 1000 (as unsigned again) as 1000.
void ReadDisplaySettings(const XElement& data, DisplaySettings& settings);
