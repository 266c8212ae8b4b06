/*
 * Installs, for its lifetime, a log sink that writes each line with the local time to the
 * millisecond, the process id and its level. Each line goes to the log file when one opened, and
 * always to standard error. The destructor puts back the previous sink and closes the file.
 */
#include "apps/host/host_log.h"

#include <sys/time.h>

#include <ctime>

#include "apps/common/clock_text.h"
#include "apps/common/process_facts.h"
#include "apps/host/host_log_file.h"
#include "host/string.h"

namespace apps {

HostLog::HostLog(const std::string& path) {
    // If the open fails, file_ stays empty with the reason in open_error_, and lines go only to
    // standard error.
    file_ = OpenLogFile(path, open_error_);
    terminal_ = StandardErrorIsTerminal();
    previous_ = SetLogSink([this](LogLevel level, const std::wstring& line) { Write(level, line); });
}

HostLog::~HostLog() {
    SetLogSink(std::move(previous_));
    if (file_) std::fclose(file_);
}

void HostLog::Write(LogLevel level, const std::wstring& line) {
    std::wstring text = line;
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r')) text.pop_back();
    timeval now{};
    ::gettimeofday(&now, nullptr);
    const std::tm local = LocalTime(now.tv_sec);
    char stamp[40];
    // The millisecond part is added next as 1000 plus tv_usec/1000 with the leading digit cut off,
    // so 7 ms gives "007".
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    // The process id tells the lines of hosts that share one log file apart.
    const std::string entry = std::string(stamp) + "." + std::to_string(1000 + now.tv_usec / 1000).substr(1) + " [" +
                              std::to_string(ProcessId()) + "]" + (level == LogLevel::kWarning ? " [warning] " : " [info] ") +
                              Utf8FromWide(text.data(), text.size()) + "\n";
    // The lock keeps lines from several threads whole in both outputs.
    std::lock_guard lock(mutex_);
    if (file_) {
        std::fputs(entry.c_str(), file_);
        std::fflush(file_);
    }
    // On a terminal the progress line is erased first, so the entry does not mix with it.
    if (terminal_) std::fputs("\r\033[K", stderr);
    std::fputs(entry.c_str(), stderr);
}

}  // namespace apps
