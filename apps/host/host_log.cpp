#include "apps/host/host_log.h"

#include <sys/time.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "apps/common/clock_text.h"
#include "apps/common/process_facts.h"
#include "host/string.h"
#ifndef _WIN32
#include "apps/common/file_kind.h"
#include "apps/common/link_resolution.h"
#include "platform/posix/file_descriptor.h"
#include "platform/posix/system_call.h"
#endif

namespace apps {
namespace {

#ifdef _WIN32
std::FILE* OpenLogFile(const std::string& path, std::string& error) {
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    std::FILE* file = std::fopen(path.c_str(), "a");
    if (!file) error = path + ": " + std::strerror(errno);
    return file;
}
#else
std::FILE* OpenLogFile(const std::string& path, std::string& error) {
    using platform::posix::FileDescriptor;
    using platform::posix::RetryOnInterrupt;
    std::string resolved;
    if (!ResolveLinks(path, resolved, error)) return nullptr;
    std::error_code folder_failure;
    std::filesystem::create_directories(std::filesystem::path(resolved).parent_path(), folder_failure);
    // Whatever is at the name is looked at before it is opened, so that a FIFO or a device is
    // never opened; an existing file is opened without following a link, a new one made without
    // taking over anything planted meanwhile (and then looked for again).
    for (int attempt = 0; attempt < 8; ++attempt) {
        struct stat status {};
        if (!RetryOnInterrupt([&] { return ::lstat(resolved.c_str(), &status); }).Failed() && !S_ISREG(status.st_mode)) {
            error = path + " is " + FileKindText(status.st_mode) + ", not a regular file";
            return nullptr;
        }
        constexpr int kFlags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
        auto opened = RetryOnInterrupt([&] { return ::open(resolved.c_str(), kFlags); });
        if (opened.Failed() && opened.error == ENOENT) {
            opened = RetryOnInterrupt([&] { return ::open(resolved.c_str(), kFlags | O_CREAT | O_EXCL, 0666); });
            if (opened.Failed() && opened.error == EEXIST) continue;
        }
        if (opened.Failed()) {
            error = path + ": " + (opened.error == ENOENT && folder_failure
                                       ? "its folder cannot be made: " + folder_failure.message()
                                       : std::string(std::strerror(opened.error)));
            return nullptr;
        }
        FileDescriptor fd(opened.value);
        if (RetryOnInterrupt([&] { return ::fstat(fd.Get(), &status); }).Failed() || !S_ISREG(status.st_mode)) {
            error = path + " is " + FileKindText(status.st_mode) + ", not a regular file";
            return nullptr;
        }
        std::FILE* file = ::fdopen(fd.Get(), "a");
        if (!file) {
            error = path + ": " + std::strerror(errno);
            return nullptr;
        }
        [[maybe_unused]] const int owned_by_file = fd.Release();
        return file;
    }
    error = path + ": something keeps being planted at its name";
    return nullptr;
}
#endif

}  // namespace

HostLog::HostLog(const std::string& path) {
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
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    // The process id tells the lines of hosts that share one log file apart.
    const std::string entry = std::string(stamp) + "." + std::to_string(1000 + now.tv_usec / 1000).substr(1) + " [" +
                              std::to_string(ProcessId()) + "]" + (level == LogLevel::kWarning ? " [warning] " : " [info] ") +
                              Utf8FromWide(text.data(), text.size()) + "\n";
    std::lock_guard lock(mutex_);
    if (file_) {
        std::fputs(entry.c_str(), file_);
        std::fflush(file_);
    }
    if (terminal_) std::fputs("\r\033[K", stderr);
    std::fputs(entry.c_str(), stderr);
}

}  // namespace apps
