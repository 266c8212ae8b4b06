#pragma once
// The host's wide-character string: owns its buffer, converts to and from UTF-8.

#include <cstddef>
#include <cstdint>
#include <string>

class String {
public:
    String() = default;
    String(const wchar_t* text);  // NOLINT: implicit like the host's own
    String(const char* utf8);     // NOLINT: narrow text is taken as UTF-8
    String(const String& other);
    String(String&& other) noexcept;
    ~String();

    String& operator=(const String& other);
    String& operator=(String&& other) noexcept;
    String& operator=(const wchar_t* text);

    // Against a null text: true when this string holds no text. Against text: equal contents.
    bool operator==(const wchar_t* text) const;
    bool operator!=(const wchar_t* text) const { return !(*this == text); }
    bool operator==(const String& other) const;
    bool operator!=(const String& other) const { return !(*this == other); }

    // Appends the number in decimal.
    String& operator<<(long long number);
    String& operator<<(const wchar_t* text);

    std::size_t Length() const { return length_; }
    bool IsEmpty() const { return length_ == 0; }
    // The text, never null: an empty string gives "".
    const wchar_t* Array() const { return text_ ? text_ : L""; }

    // A UTF-8 copy of the text.
    std::string CreateUTF8String() const;

private:
    void Assign(const wchar_t* text, std::size_t length);
    void Append(const wchar_t* text, std::size_t length);

    wchar_t* text_ = nullptr;
    std::size_t length_ = 0;
};

// UTF-8 and wide-text conversions used by String and by the host application.
// Bytes that do not decode become U+FFFD.
std::wstring WideFromUtf8(const char* utf8, std::size_t length);
std::string Utf8FromWide(const wchar_t* text, std::size_t length);
