#pragma once
// The host's log: printf-style wide formats ("%ls" for wide text), one line per call. Any thread.

enum class LogLevel { kInfo, kWarning };

void Log(const wchar_t* format, ...);
void AppWarning(const wchar_t* format, ...);
