// The POSIX shared-memory object that holds a block: '/', then the block's name in UTF-8 with
// every byte outside '!'..'~', and every '/' and '%', written as %XX.
#include <string>
#include <string_view>

#include "platform/shared_block.h"

namespace platform {
namespace {

// Writes one code point as one to four UTF-8 bytes, turning values past U+10FFFF and lone
// surrogate values into U+FFFD. For example, U+00E9 gives 0xC3 (0xC0 | 3) and 0xA9 (0x80 | 0x29).
void AppendUtf8(std::string& out, char32_t code) {
    if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = 0xFFFD;
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

std::string Utf8(std::wstring_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto code = static_cast<char32_t>(text[i]);
        // Where wchar_t is two bytes the text is UTF-16, so a high surrogate followed by a low one
        // joins into one code point. For example, 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 =
        // 0x1F600.
        if constexpr (sizeof(wchar_t) == 2) {
            if (code >= 0xD800 && code <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
                text[i + 1] <= 0xDFFF) {
                // The pre-increment consumes the low surrogate. An unpaired surrogate is passed on
                // alone and comes out as U+FFFD.
                code = 0x10000 + ((code - 0xD800) << 10) + (static_cast<char32_t>(text[++i]) - 0xDC00);
            }
        }
        AppendUtf8(out, code);
    }
    return out;
}

}  // namespace

std::string BlockObjectName(std::wstring_view name) {
    static constexpr char kHexDigits[] = "0123456789ABCDEF";
    std::string object_name = "/";
    for (const char c : Utf8(name)) {
        const auto byte = static_cast<unsigned char>(c);
        // Escaping '/' leaves the leading slash as the only one. Escaping '%' keeps every %XX an
        // escape. For example, "a b" becomes "/a%20b" and "é" becomes "/%C3%A9".
        if (byte < '!' || byte > '~' || byte == '/' || byte == '%') {
            object_name += '%';
            // The high nibble comes first, then the low, in upper-case hex.
            object_name += kHexDigits[byte >> 4];
            object_name += kHexDigits[byte & 0x0F];
        } else {
            object_name += c;
        }
    }
    return object_name;
}

}  // namespace platform
