#include "host/log.h"
#include "host/log_sink.h"

#include <algorithm>
#include <cstdint>
#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <mutex>
#include <vector>

#include "host/log_line.h"
#include "host/string.h"

namespace {

std::mutex& SinkMutex() {
    static std::mutex mutex;
    return mutex;
}

LogSink& CurrentSink() {
    static LogSink sink;
    return sink;
}

void WriteToStandardError(LogLevel level, const std::wstring& line) {
    const std::string text = Utf8FromWide(line.data(), line.size());
    std::fprintf(stderr, "%s%s\n", level == LogLevel::kWarning ? "warning: " : "", text.c_str());
}

int SystemFormatter(wchar_t* buffer, std::size_t size, const wchar_t* format, std::va_list arguments) {
    return std::vswprintf(buffer, size, format, arguments);
}

void Emit(LogLevel level, const wchar_t* format, std::va_list arguments) {
    if (!format) return;
    // Every line is escaped here, the one way to the sink, whatever text its arguments bring.
    const std::wstring line = EscapeControlCharacters(FormatLogLine(SystemFormatter, format, arguments));
    LogSink sink;
    {
        std::lock_guard lock(SinkMutex());
        sink = CurrentSink();
    }
    if (sink) {
        sink(level, line);
    } else {
        WriteToStandardError(level, line);
    }
}

}  // namespace

// vswprintf reports a line too long for its buffer as -1 (glibc, which may leave the buffer
// unterminated) or as the full length it needed (MinGW); either way the buffer grows and the line
// is formatted again, and nothing past what was written is ever read.
std::wstring FormatLogLine(WideFormatter formatter, const wchar_t* format, std::va_list arguments) {
    std::vector<wchar_t> buffer(4096);
    for (;;) {
        std::va_list attempt;
        va_copy(attempt, arguments);
        const int count = formatter(buffer.data(), buffer.size(), format, attempt);
        va_end(attempt);
        if (count >= 0 && static_cast<std::size_t>(count) < buffer.size()) {
            return std::wstring(buffer.data(), static_cast<std::size_t>(count));
        }
        if (buffer.size() > kLongestLogLine) break;
        // A full length says how much is needed; -1 does not, so the buffer doubles.
        const std::size_t wanted = count > 0 ? static_cast<std::size_t>(count) + 1 : buffer.size() * 2;
        buffer.assign(std::min(std::max(wanted, buffer.size() * 2), kLongestLogLine + 1), L'\0');
    }
    // Still too long, or not formattable at all: keep what was written, never past the buffer.
    buffer.back() = L'\0';
    return std::wstring(buffer.data(), std::wcslen(buffer.data()));
}

std::wstring EscapeControlCharacters(std::wstring_view line) {
    const bool line_feed_at_end = !line.empty() && line.back() == L'\n';
    if (line_feed_at_end) line.remove_suffix(1);
    constexpr const wchar_t* kHexDigits = L"0123456789ABCDEF";
    std::wstring escaped;
    escaped.reserve(line.size() + 1);
    for (const wchar_t c : line) {
        const auto code = static_cast<std::uint32_t>(c);
        int digits = 0;
        if (code < 0x20 || code == 0x7F) {
            escaped += L"\\x";
            digits = 2;
        } else if ((code >= 0x80 && code <= 0x9F) || code == 0x2028 || code == 0x2029) {
            escaped += L"\\u";
            digits = 4;
        } else {
            escaped += c;
            continue;
        }
        for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) escaped += kHexDigits[(code >> shift) & 0xFu];
    }
    if (line_feed_at_end) escaped += L'\n';
    return escaped;
}

void Log(const wchar_t* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    Emit(LogLevel::kInfo, format, arguments);
    va_end(arguments);
}

void AppWarning(const wchar_t* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    Emit(LogLevel::kWarning, format, arguments);
    va_end(arguments);
}

LogSink SetLogSink(LogSink sink) {
    std::lock_guard lock(SinkMutex());
    LogSink previous = std::move(CurrentSink());
    CurrentSink() = std::move(sink);
    return previous;
}
