#pragma once
// The host application's log: every line, timestamped, to a file and to standard error.

#include <cstdio>
#include <mutex>
#include <string>

#include "host/log.h"
#include "host/log_sink.h"

namespace apps {

class HostLog {
public:
    // Opens (appending) `path`, creating its folder; installs itself as the log sink.
    explicit HostLog(const std::string& path);
    ~HostLog();
    HostLog(const HostLog&) = delete;
    HostLog& operator=(const HostLog&) = delete;

    bool IsOpen() const { return file_ != nullptr; }

private:
    void Write(LogLevel level, const std::wstring& line);

    std::FILE* file_ = nullptr;
    std::mutex mutex_;
    // On a terminal, standard error also shows the host's progress line, cleared before a log line.
    bool terminal_ = false;
    LogSink previous_;
};

}  // namespace apps
