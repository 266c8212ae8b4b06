#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#if __has_include(<linux/close_range.h>)
#include <linux/close_range.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/service_seam.h"
#include "platform/posix/file_descriptor.h"
#include "platform/posix/system_call.h"

namespace platform {
namespace {

using posix::FileDescriptor;
using posix::RetryOnInterrupt;

// The shell launcher reports success as a value above 32.
constexpr std::uint32_t kStarted = 42;

// The shell launcher's own failure codes, for the errors a start can meet here.
std::uint32_t LauncherCode(int error_number) {
    switch (error_number) {
        case ENOENT: return 2;   // file not found
        case ENOTDIR: return 3;  // path not found
        case EACCES:
        case EPERM: return 5;    // access denied
        case ENOMEM: return 8;   // out of memory
        default: return 31;      // no program to open it with
    }
}

ProgramStart Failed(int error_number, std::string reason = {}) {
    if (reason.empty()) reason = std::strerror(error_number);
    return ProgramStart{LauncherCode(error_number), static_cast<std::uint32_t>(error_number), std::move(reason)};
}

// Why a file may not be trusted to run as this process: owned by another user (root aside), or
// writable by group or others. Empty when it may.
std::string Untrusted(const struct stat& status, const char* what) {
    char text[160];
    if (status.st_uid != ::geteuid() && status.st_uid != 0) {
        std::snprintf(text, sizeof text, "its %s is owned by user %u, neither this user nor root", what,
                      static_cast<unsigned>(status.st_uid));
        return text;
    }
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        std::snprintf(text, sizeof text, "its %s may be changed by group or others (mode %04o)", what,
                      static_cast<unsigned>(status.st_mode & 07777));
        return text;
    }
    return "";
}

// Refuses a program that someone other than this user or root could have replaced.
ProgramStart CheckTrusted(const std::string& program) {
    struct stat status {};
    if (const auto looked = RetryOnInterrupt([&] { return ::stat(program.c_str(), &status); }); looked.Failed()) {
        return Failed(looked.error);
    }
    std::string reason = Untrusted(status, "file");
    if (reason.empty()) {
        const std::size_t slash = program.rfind('/');
        const std::string folder = slash == 0 ? "/" : program.substr(0, slash);
        struct stat folder_status {};
        if (const auto looked = RetryOnInterrupt([&] { return ::stat(folder.c_str(), &folder_status); });
            looked.Failed()) {
            return Failed(looked.error);
        }
        reason = Untrusted(folder_status, "folder");
    }
    if (!reason.empty()) return Failed(EACCES, program + " is not started: " + reason);
    return ProgramStart{kStarted, 0};
}

// Arguments as a program on the host's home platform receives this text: split at spaces,
// nothing quoted, nothing interpreted.
std::vector<std::string> SplitAtSpaces(const char* parameters) {
    std::vector<std::string> arguments;
    std::string current;
    for (const char* c = parameters ? parameters : ""; *c; ++c) {
        if (*c == ' ') {
            if (!current.empty()) arguments.push_back(std::move(current));
            current.clear();
        } else {
            current.push_back(*c);
        }
    }
    if (!current.empty()) arguments.push_back(std::move(current));
    return arguments;
}

// Tells the parent why the program did not start; if even that fails, the parent sees it started.
void ReportStartError(int report_fd, int error_number) {
    static_cast<void>(RetryOnInterrupt([&] { return ::write(report_fd, &error_number, sizeof error_number); }));
}

// In the child: a failure before exec only makes the program start with more of the parent's state.
[[noreturn]] void ExecGrandchild(const char* path, char* const* argv, int report_fd) {
    sigset_t none;
    sigemptyset(&none);
    static_cast<void>(RetryOnInterrupt([&] { return ::sigprocmask(SIG_SETMASK, &none, nullptr); }));
#ifdef CLOSE_RANGE_CLOEXEC
    // The companion inherits none of the host's descriptors.
    static_cast<void>(RetryOnInterrupt([] { return ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC); }));
#endif
    ReportStartError(report_fd, RetryOnInterrupt([&] { return ::execv(path, argv); }).error);
    ::_exit(127);
}

}  // namespace

// Started through a short-lived middle process, so the program is adopted by init and never
// lingers as our zombie; the exec result comes back through a pipe that closes on exec.
ProgramStart SystemStartProgram(const char* path, const char* parameters) {
    if (!path || !*path) return Failed(ENOENT);
    std::string program(path);
    for (char& c : program) {
        if (c == '\\') c = '/';
    }
    if (program.find('/') == std::string::npos) program = "./" + program;  // never a PATH search
    if (ProgramStart trusted = CheckTrusted(program); trusted.result != kStarted) return trusted;
    std::vector<std::string> arguments = SplitAtSpaces(parameters);
    std::vector<char*> argv;
    argv.push_back(program.data());
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    int pipe_ends[2];
    if (const auto piped = RetryOnInterrupt([&] { return ::pipe2(pipe_ends, O_CLOEXEC); }); piped.Failed()) {
        return Failed(piped.error);
    }
    FileDescriptor report_read(pipe_ends[0]);
    FileDescriptor report_write(pipe_ends[1]);

    const auto middle = RetryOnInterrupt([] { return ::fork(); });
    if (middle.Failed()) return Failed(middle.error);
    if (middle.value == 0) {
        const auto grandchild = RetryOnInterrupt([] { return ::fork(); });
        if (grandchild.value == 0) ExecGrandchild(program.c_str(), argv.data(), report_write.Get());
        if (grandchild.Failed()) ReportStartError(report_write.Get(), grandchild.error);
        ::_exit(0);
    }
    report_write.Reset();
    int status = 0;
    // The middle process ends at once; should waiting fail, the read below still ends at its exit.
    static_cast<void>(RetryOnInterrupt([&] { return ::waitpid(middle.value, &status, 0); }));

    int error_number = 0;
    const ssize_t got = RetryOnInterrupt(
        [&] { return ::read(report_read.Get(), &error_number, sizeof error_number); }).value;
    if (got == static_cast<ssize_t>(sizeof error_number)) return Failed(error_number);
    return ProgramStart{kStarted, 0};
}

}  // namespace platform
