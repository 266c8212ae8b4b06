#include "platform/header_text.h"

#include <cstddef>
#include <cstdint>

namespace platform {

// Header text is taken as UTF-8: count UTF-16 units, or 0 for text that does not decode.
int MeasureHeaderText(const char* text) {
    if (!text) return 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    int units = 0;
    for (std::size_t i = 0; bytes[i] != 0;) {
        const unsigned char lead = bytes[i];
        int extra = 0;
        std::uint32_t code = 0;
        std::uint32_t minimum = 0;
        if (lead < 0x80) {
            extra = 0, code = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1, code = lead & 0x1Fu, minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2, code = lead & 0x0Fu, minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3, code = lead & 0x07u, minimum = 0x10000;
        } else {
            return 0;
        }
        ++i;
        for (int k = 0; k < extra; ++k, ++i) {
            if ((bytes[i] & 0xC0) != 0x80) return 0;  // also stops at the NUL
            code = (code << 6) | (bytes[i] & 0x3Fu);
        }
        if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
        units += code >= 0x10000 ? 2 : 1;
    }
    return units + 1;
}

}  // namespace platform
