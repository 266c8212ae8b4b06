#pragma once
// Formatting of one log line, apart from where it goes, so both ways a C library's vswprintf
// reports a line too long for its buffer can be tried.

#include <cstdarg>
#include <cstddef>
#include <string>
#include <string_view>

// vswprintf's shape. On a line that does not fit, one library returns -1 and may leave the buffer
// unterminated, another returns the full length it would have needed.
using WideFormatter = int (*)(wchar_t* buffer, std::size_t size, const wchar_t* format, std::va_list arguments);

// Lines longer than this many characters are cut to it.
inline constexpr std::size_t kLongestLogLine = 65535;

// The formatted line, whole up to kLongestLogLine characters; never reads past what was written.
std::wstring FormatLogLine(WideFormatter formatter, const wchar_t* format, std::va_list arguments);

// The line with every control character written out as text ("\x0A", "\u0085"; line and
// paragraph separators too), so text from outside cannot end the line early, forge another or
// steer a terminal. One line feed at the very end is the line's own end and stays.
std::wstring EscapeControlCharacters(std::wstring_view line);
