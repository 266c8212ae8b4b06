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
    // Opens (appending) `path`, creating its folder, and installs itself as the log sink; see
    // OpenLogFile for what the path may hold. Without a file, the lines go to standard error alone.
    explicit HostLog(const std::string& path);
    ~HostLog();
    HostLog(const HostLog&) = delete;
    HostLog& operator=(const HostLog&) = delete;

    bool IsOpen() const { return file_ != nullptr; }
    // Why the file could not be opened, naming it.
    const std::string& OpenError() const { return open_error_; }

private:
    void Write(LogLevel level, const std::wstring& line);

    std::FILE* file_ = nullptr;
    std::string open_error_;
    std::mutex mutex_;
    // On a terminal, standard error also shows the host's progress line, cleared before a log line.
    bool terminal_ = false;
    LogSink previous_;
};

}  // namespace apps
