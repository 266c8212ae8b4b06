#include "host/log.h"

#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <mutex>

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

void Emit(LogLevel level, const wchar_t* format, std::va_list arguments) {
    if (!format) return;
    wchar_t buffer[4096];
    const int count = std::vswprintf(buffer, sizeof buffer / sizeof buffer[0], format, arguments);
    // vswprintf fails on overlong output; keep what fits rather than dropping the line.
    const std::wstring line =
        count >= 0 ? std::wstring(buffer, static_cast<std::size_t>(count)) : std::wstring(buffer);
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
