/*
 * Reads and writes Unicode text through one decoder. DecodeUtf8 turns each faulty sequence into
 * U+FFFD, and the lenient wide conversion keeps that replacement. DecodeStrict tells a U+FFFD
 * written in the text from one made for a fault, and the strict check and the UTF-16 measure rely
 * on it. AppendUtf8 and AppendWide write code points back out, and Utf8FromWide joins UTF-16 pairs
 * before writing.
 */
#include "platform/utf8.h"

#include <cstring>
#include <optional>

namespace platform {
namespace {

bool IsSurrogate(char32_t code) { return code >= 0xD800 && code <= 0xDFFF; }

// One code point, or nothing when the sequence at `index` is not strict UTF-8; `index` moves past
// the sequence only when it decodes.
std::optional<char32_t> DecodeStrict(std::string_view text, std::size_t& index) {
    std::size_t at = index;
    // The decoder works on a copy of the index, so on a fault the caller's index stays at the bad
    // sequence.
    const char32_t code = DecodeUtf8(reinterpret_cast<const unsigned char*>(text.data()), text.size(), at);
    // U+FFFD written out in the text is text; a replacement for a fault is not.
    if (code == kReplacementCharacter &&
        text.substr(index, at - index) != std::string_view("\xEF\xBF\xBD", 3)) {
        return std::nullopt;
    }
    index = at;
    return code;
}

}  // namespace

char32_t DecodeUtf8(const unsigned char* bytes, std::size_t length, std::size_t& index) {
    const unsigned char lead = bytes[index++];
    // Bytes below 0x80 are ASCII and stand for themselves in one byte.
    if (lead < 0x80) return lead;
    int extra = 0;
    char32_t code = 0;
    char32_t minimum = 0;
    // The lead byte's top bits give the count of continuation bytes and its payload bits: 0xC3
    // gives extra 1 and code 3, then 0xA9 adds its low six bits, (3 << 6) | 0x29 = U+00E9.
    if ((lead & 0xE0) == 0xC0) {
        extra = 1, code = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2, code = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3, code = lead & 0x07, minimum = 0x10000;
    } else {
        // A stray continuation byte or a lead of 0xF8 and above consumes only itself.
        return kReplacementCharacter;
    }
    for (int i = 0; i < extra; ++i) {
        // A missing or wrong continuation byte is not consumed, so it starts the next decode.
        if (index >= length || (bytes[index] & 0xC0) != 0x80) return kReplacementCharacter;
        code = (code << 6) | (bytes[index++] & 0x3F);
    }
    // The minimum rejects overlong forms: C0 80 decodes to 0, below 0x80.
    if (code < minimum || code > 0x10FFFF || IsSurrogate(code)) return kReplacementCharacter;
    return code;
}

void AppendUtf8(std::string& out, char32_t code) {
    if (code > 0x10FFFF || IsSurrogate(code)) code = kReplacementCharacter;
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

void AppendWide(std::wstring& out, char32_t code) {
    if constexpr (sizeof(wchar_t) == 2) {
        // Above the BMP the code point splits into a pair: U+1F600 less 0x10000 is 0xF600, giving
        // D83D and DE00.
        if (code >= 0x10000) {
            code -= 0x10000;
            out.push_back(static_cast<wchar_t>(0xD800 + (code >> 10)));
            out.push_back(static_cast<wchar_t>(0xDC00 + (code & 0x3FF)));
            return;
        }
    }
    out.push_back(static_cast<wchar_t>(code));
}

bool IsValidUtf8(std::string_view text) {
    for (std::size_t index = 0; index < text.size();) {
        if (!DecodeStrict(text, index)) return false;
    }
    return true;
}

int Utf16UnitsWithNul(const char* text) {
    if (!text) return 0;
    const std::string_view view(text, std::strlen(text));
    int units = 0;
    for (std::size_t index = 0; index < view.size();) {
        const std::optional<char32_t> code = DecodeStrict(view, index);
        if (!code) return 0;
        units += *code >= 0x10000 ? 2 : 1;
    }
    // The added unit counts the terminating NUL.
    return units + 1;
}

std::wstring WideFromUtf8Lenient(std::string_view utf8) {
    std::wstring out;
    const auto* bytes = reinterpret_cast<const unsigned char*>(utf8.data());
    std::size_t index = 0;
    while (index < utf8.size()) AppendWide(out, DecodeUtf8(bytes, utf8.size(), index));
    return out;
}

std::string Utf8FromWide(std::wstring_view wide) {
    std::string out;
    for (std::size_t i = 0; i < wide.size(); ++i) {
        auto code = static_cast<char32_t>(wide[i]);
        if constexpr (sizeof(wchar_t) == 2) {
            // A high surrogate joins only with a following low one; a lone one reaches AppendUtf8,
            // which writes U+FFFD.
            if (code >= 0xD800 && code <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
                wide[i + 1] <= 0xDFFF) {
                code = 0x10000 + ((code - 0xD800) << 10) + (static_cast<char32_t>(wide[++i]) - 0xDC00);
            }
        }
        AppendUtf8(out, code);
    }
    return out;
}

}  // namespace platform
