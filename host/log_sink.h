#pragma once
// Where the host's log lines go: for the host application and for tests, which collect them.

#include <functional>
#include <string>

#include "host/log.h"

// Where formatted lines go. The default writes them to standard error as UTF-8.
using LogSink = std::function<void(LogLevel level, const std::wstring& line)>;
// Installs a sink and returns the previous one; an empty sink restores the default.
LogSink SetLogSink(LogSink sink);
