#include "sdk/c/src/channel_text.h"

#include <cstdint>

namespace quillet_sdk {

bool WideFromUtf8(std::string_view utf8, std::wstring& wide) {
    wide.clear();
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        std::uint32_t code = lead;
        int continuation = 0;
        std::uint32_t minimum = 0;
        if (lead >= 0xF0 && lead <= 0xF4) {
            code = lead & 0x07u, continuation = 3, minimum = 0x10000;
        } else if (lead >= 0xE0) {
            code = lead & 0x0Fu, continuation = 2, minimum = 0x800;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            code = lead & 0x1Fu, continuation = 1, minimum = 0x80;
        } else if (lead >= 0x80) {
            return false;  // a stray continuation byte, or a lead no valid text has
        }
        if (lead > 0xF4 || utf8.size() - i - 1 < static_cast<std::size_t>(continuation)) return false;
        for (int k = 1; k <= continuation; ++k) {
            const auto byte = static_cast<unsigned char>(utf8[i + static_cast<std::size_t>(k)]);
            if ((byte & 0xC0u) != 0x80u) return false;
            code = (code << 6) | (byte & 0x3Fu);
        }
        if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        if (sizeof(wchar_t) == 2 && code >= 0x10000) {
            wide += static_cast<wchar_t>(0xD800 + ((code - 0x10000) >> 10));
            wide += static_cast<wchar_t>(0xDC00 + ((code - 0x10000) & 0x3FFu));
        } else {
            wide += static_cast<wchar_t>(code);
        }
        i += static_cast<std::size_t>(continuation) + 1;
    }
    return true;
}

}  // namespace quillet_sdk
