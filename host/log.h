#pragma once
// The host's log: printf-style wide formats ("%ls" for wide text), one line per call. Any thread.

#include <functional>
#include <string>

enum class LogLevel { kInfo, kWarning };

void Log(const wchar_t* format, ...);
void AppWarning(const wchar_t* format, ...);

// Where formatted lines go. The default writes them to standard error as UTF-8.
using LogSink = std::function<void(LogLevel level, const std::wstring& line)>;
// Installs a sink and returns the previous one; an empty sink restores the default.
LogSink SetLogSink(LogSink sink);
