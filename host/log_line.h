#pragma once
// Formatting of one log line, apart from where it goes, so both ways a C library's vswprintf
// reports a line too long for its buffer can be tried.

#include <cstdarg>
#include <cstddef>
#include <string>

// vswprintf's shape. On a line that does not fit, one library returns -1 and may leave the buffer
// unterminated, another returns the full length it would have needed.
using WideFormatter = int (*)(wchar_t* buffer, std::size_t size, const wchar_t* format, std::va_list arguments);

// Lines longer than this many characters are cut to it.
inline constexpr std::size_t kLongestLogLine = 65535;

// The formatted line, whole up to kLongestLogLine characters; never reads past what was written.
std::wstring FormatLogLine(WideFormatter formatter, const wchar_t* format, std::va_list arguments);
