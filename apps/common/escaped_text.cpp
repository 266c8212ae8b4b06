/*
 * Escapes backslashes and non-printable bytes as "\\" and "\xNN"; the cut to `longest` counts
 * input bytes before escaping, so the result may be longer.
 */
#include "apps/common/escaped_text.h"

#include <cstdio>

namespace apps {

std::string EscapedText(std::string_view text, std::size_t longest) {
    const bool cut = text.size() > longest;
    if (cut) text = text.substr(0, longest);
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '\\') {
            out += "\\\\";
        } else if (byte < 0x20 || byte >= 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", byte);
            out += hex;
        } else {
            out += c;
        }
    }
    return cut ? out + "..." : out;
}

}  // namespace apps
