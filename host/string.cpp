/*
 * String owns a malloc'd buffer of length_ wide characters plus a NUL, or null while empty. Copies
 * and assignments go through Assign, which frees and then calls Append, the single place that
 * grows the buffer. Moves hand the pointer over and leave the source empty.
 */
#include "host/string.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>

#include "platform/utf8.h"

std::wstring WideFromUtf8(const char* utf8, std::size_t length) {
    return platform::WideFromUtf8Lenient(std::string_view(utf8, length));
}

std::string Utf8FromWide(const wchar_t* text, std::size_t length) {
    return platform::Utf8FromWide(std::wstring_view(text, length));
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
    // Assign frees the buffer first, so copying from itself would read freed memory.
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
    // The most negative long long takes 20 characters plus the NUL, well inside 32.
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
    // Zero-length appends stop here, so an empty string never holds a buffer.
    if (length == 0) return;
    // Room for the old text, the new text and the NUL: appending 2 characters to 3 asks for 6;
    // realloc of a null buffer allocates afresh.
    auto* grown = static_cast<wchar_t*>(std::realloc(text_, (length_ + length + 1) * sizeof(wchar_t)));
    if (!grown) throw std::bad_alloc();
    std::wmemcpy(grown + length_, text, length);
    length_ += length;
    grown[length_] = L'\0';
    text_ = grown;
}
