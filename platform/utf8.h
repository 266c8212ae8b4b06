#pragma once
// The one UTF-8 codec of the product: the host's lenient conversions, the writers' strict check
// and the header's measure all decode through it. Standard C++ only.

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// Decodes one code point at `index` and advances past it. Malformed, overlong or cut sequences,
// surrogates and anything above U+10FFFF give U+FFFD (a lead byte and the continuation bytes read
// before the fault are consumed).
char32_t DecodeUtf8(const unsigned char* bytes, std::size_t length, std::size_t& index);

// Appends `code` as UTF-8; a surrogate or anything above U+10FFFF is written as U+FFFD.
void AppendUtf8(std::string& out, char32_t code);
// Appends `code` as the platform's wide text (two UTF-16 units where wchar_t has 16 bits).
void AppendWide(std::wstring& out, char32_t code);

// True when the text is strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF,
// no cut sequence. NUL bytes are text like any other.
bool IsValidUtf8(std::string_view text);
// UTF-16 code units the NUL-terminated text converts to, the NUL counted; 0 when it is not strict
// UTF-8 (or null).
int Utf16UnitsWithNul(const char* text);

// Wide text from UTF-8; bytes that do not decode become U+FFFD.
std::wstring WideFromUtf8Lenient(std::string_view utf8);
// UTF-8 from wide text; a UTF-16 pair is joined, a lone surrogate becomes U+FFFD.
std::string Utf8FromWide(std::wstring_view wide);

}  // namespace platform
