#include "host/string.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point; advances `index`. Malformed or overlong sequences give U+FFFD.
char32_t DecodeUtf8(const unsigned char* bytes, std::size_t length, std::size_t& index) {
    const unsigned char lead = bytes[index++];
    if (lead < 0x80) return lead;
    int extra = 0;
    char32_t code = 0;
    char32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        extra = 1, code = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2, code = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3, code = lead & 0x07, minimum = 0x10000;
    } else {
        return kReplacement;
    }
    for (int i = 0; i < extra; ++i) {
        if (index >= length || (bytes[index] & 0xC0) != 0x80) return kReplacement;
        code = (code << 6) | (bytes[index++] & 0x3F);
    }
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return kReplacement;
    }
    return code;
}

void AppendWide(std::wstring& out, char32_t code) {
    if constexpr (sizeof(wchar_t) == 2) {
        if (code >= 0x10000) {
            code -= 0x10000;
            out.push_back(static_cast<wchar_t>(0xD800 + (code >> 10)));
            out.push_back(static_cast<wchar_t>(0xDC00 + (code & 0x3FF)));
            return;
        }
    }
    out.push_back(static_cast<wchar_t>(code));
}

void AppendUtf8(std::string& out, char32_t code) {
    if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = kReplacement;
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

}  // namespace

std::wstring WideFromUtf8(const char* utf8, std::size_t length) {
    std::wstring out;
    const auto* bytes = reinterpret_cast<const unsigned char*>(utf8);
    std::size_t index = 0;
    while (index < length) AppendWide(out, DecodeUtf8(bytes, length, index));
    return out;
}

std::string Utf8FromWide(const wchar_t* text, std::size_t length) {
    std::string out;
    for (std::size_t i = 0; i < length; ++i) {
        char32_t code = static_cast<char32_t>(text[i]);
        if constexpr (sizeof(wchar_t) == 2) {
            if (code >= 0xD800 && code <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 &&
                text[i + 1] <= 0xDFFF) {
                code = 0x10000 + ((code - 0xD800) << 10) + (static_cast<char32_t>(text[++i]) - 0xDC00);
            }
        }
        AppendUtf8(out, code);
    }
    return out;
}

String::String(const wchar_t* text) {
    if (text) Assign(text, std::wcslen(text));
}

String::String(const char* utf8) {
    if (!utf8) return;
    const std::wstring wide = WideFromUtf8(utf8, std::strlen(utf8));
    Assign(wide.data(), wide.size());
}

String::String(const String& other) { Assign(other.text_, other.length_); }

String::String(String&& other) noexcept : text_(other.text_), length_(other.length_) {
    other.text_ = nullptr;
    other.length_ = 0;
}

String::~String() { std::free(text_); }

String& String::operator=(const String& other) {
    if (this != &other) Assign(other.text_, other.length_);
    return *this;
}

String& String::operator=(String&& other) noexcept {
    if (this != &other) {
        std::free(text_);
        text_ = other.text_;
        length_ = other.length_;
        other.text_ = nullptr;
        other.length_ = 0;
    }
    return *this;
}

String& String::operator=(const wchar_t* text) {
    if (!text) {
        Assign(nullptr, 0);
    } else if (text != text_) {
        String copy(text);
        *this = std::move(copy);
    }
    return *this;
}

bool String::operator==(const wchar_t* text) const {
    if (!text) return length_ == 0;
    return std::wcscmp(Array(), text) == 0;
}

bool String::operator==(const String& other) const {
    return length_ == other.length_ &&
           std::wmemcmp(Array(), other.Array(), length_) == 0;
}

String& String::operator<<(long long number) {
    wchar_t digits[32];
    const int count = std::swprintf(digits, 32, L"%lld", number);
    if (count > 0) Append(digits, static_cast<std::size_t>(count));
    return *this;
}

String& String::operator<<(const wchar_t* text) {
    if (text) Append(text, std::wcslen(text));
    return *this;
}

std::string String::CreateUTF8String() const { return Utf8FromWide(Array(), length_); }

void String::Assign(const wchar_t* text, std::size_t length) {
    std::free(text_);
    text_ = nullptr;
    length_ = 0;
    Append(text, length);
}

void String::Append(const wchar_t* text, std::size_t length) {
    if (length == 0) return;
    auto* grown = static_cast<wchar_t*>(std::realloc(text_, (length_ + length + 1) * sizeof(wchar_t)));
    if (!grown) throw std::bad_alloc();
    std::wmemcpy(grown + length_, text, length);
    length_ += length;
    grown[length_] = L'\0';
    text_ = grown;
}
