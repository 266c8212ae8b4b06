#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#if __has_include(<linux/close_range.h>)
#include <linux/close_range.h>
#endif

#include <time.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/program_start.h"
#include "platform/posix/file_descriptor.h"
#include "platform/posix/folder_walk.h"
#include "platform/posix/program_loads.h"
#include "platform/posix/system_call.h"
#include "platform/program_start_seam.h"
#include "platform/posix/trusted_file.h"

extern char** environ;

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

// Paths come written as on the host's home platform.
std::string ForwardSlashes(const char* path) {
    std::string text(path);
    for (char& c : text) {
        if (c == '\\') c = '/';
    }
    return text;
}

// What the started program is made of, all opened before the fork.
struct StartDescriptors {
    int program;  // the checked file
    int input;    // /dev/null
    int output;   // its output and errors
    int report;   // the pipe that carries a failed exec's error back
    bool output_is_file;  // whether `output` is a file a note can be added to
};

// The output's folders need no owner: what the program writes is its own.
std::string AnyFolder(const struct stat&, const std::string&, const std::string&) { return ""; }

// Where the program's output and errors go: the end of a regular file with one name, reached and
// opened without following a link (a link planted there would have this process append to, or make,
// a file of someone else's choosing) and without waiting on a FIFO. Invalid when there is none.
FileDescriptor OpenOutput(const char* output_path) {
    if (!output_path || !*output_path) return {};
    const posix::FolderWalk walk = posix::WalkToFolder(ForwardSlashes(output_path), AnyFolder);
    if (!walk.folder.IsValid()) return {};
    FileDescriptor output(RetryOnInterrupt([&] {
                              return ::openat(walk.folder.Get(), walk.name.c_str(),
                                              O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW |
                                                  O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                                              0600);
                          }).value);
    struct stat status {};
    if (!output.IsValid() ||
        RetryOnInterrupt([&] { return ::fstat(output.Get(), &status); }).Failed() ||
        !S_ISREG(status.st_mode) || status.st_nlink != 1) {
        return {};
    }
    return output;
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

// A descriptor that the standard streams will not overwrite; -1 when none is left.
int AboveStandardStreams(int fd) {
    if (fd > STDERR_FILENO) return fd;
    return RetryOnInterrupt([&] { return ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1); }).value;
}

// In the child, between fork and exec: only calls that are safe there. A failure before exec only
// makes the program start with more of the parent's state. A failed exec is told through `report`
// and, when it is valid, through `watcher_report` too.
[[noreturn]] void ExecGrandchild(const StartDescriptors& given, char* const* argv, int watcher_report) {
    sigset_t none;
    sigemptyset(&none);
    static_cast<void>(RetryOnInterrupt([&] { return ::sigprocmask(SIG_SETMASK, &none, nullptr); }));
    // Any of ours among 0 to 2 (a parent started with a standard stream closed) moves up first.
    const int report = AboveStandardStreams(given.report);
    const int program = AboveStandardStreams(given.program);
    const int input = AboveStandardStreams(given.input);
    const int output = AboveStandardStreams(given.output);
    if (watcher_report >= 0) watcher_report = AboveStandardStreams(watcher_report);
    if (program < 0 || input < 0 || output < 0) {
        ReportStartError(report, EMFILE);
        ::_exit(127);
    }
    const std::pair<int, int> streams[] = {
        {input, STDIN_FILENO}, {output, STDOUT_FILENO}, {output, STDERR_FILENO}};
    for (const std::pair<int, int>& stream : streams) {
        if (const auto moved =
                RetryOnInterrupt([&] { return ::dup2(stream.first, stream.second); });
            moved.Failed()) {
            ReportStartError(report, moved.error);
            ::_exit(127);
        }
    }
#ifdef CLOSE_RANGE_CLOEXEC
    // The companion inherits none of the host's descriptors.
    static_cast<void>(RetryOnInterrupt([] { return ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC); }));
#endif
    int error = RetryOnInterrupt([&] { return ::fexecve(program, argv, environ); }).error;
    if (error == ENOENT) {
        // A script's interpreter reads the script through /dev/fd/N, which must stay open for it.
        static_cast<void>(RetryOnInterrupt([&] { return ::fcntl(program, F_SETFD, 0); }));
        error = RetryOnInterrupt([&] { return ::fexecve(program, argv, environ); }).error;
    }
    ReportStartError(report, error);
    if (watcher_report >= 0) ReportStartError(watcher_report, error);
    ::_exit(127);
}

// A line built without allocating, between fork and exec.
class NoteText {
public:
    void Add(const char* text) {
        while (*text && length_ < sizeof text_) text_[length_++] = *text++;
    }
    void AddNumber(long number) {
        char digits[24];
        std::size_t count = 0;
        unsigned long rest = number < 0 ? 0ul - static_cast<unsigned long>(number) : static_cast<unsigned long>(number);
        do {
            digits[count++] = static_cast<char>('0' + rest % 10);
            rest /= 10;
        } while (rest > 0 && count < sizeof digits);
        if (number < 0) Add("-");
        while (count > 0 && length_ < sizeof text_) text_[length_++] = digits[--count];
    }
    void WriteTo(int fd) const {
        static_cast<void>(RetryOnInterrupt([&] { return ::write(fd, text_, length_); }));
    }

private:
    char text_[512];
    std::size_t length_ = 0;
};

long MillisecondsSince(const timespec& start) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
}

// In a child of the middle process: starts the program as its own child, lets go of everything of
// the parent's but the program's output file, and waits up to kEarlyEndWatchMs for the program to
// end. A program that ends sooner gets a note at the end of that file, after its own last words.
// Only calls that are safe after a fork. Ends at once when the program did not start (the parent
// reports that) or the parent's descriptors cannot be let go.
[[noreturn]] void StartAndWatch(const StartDescriptors& given, char* const* argv, const char* shown_path) {
    int exec_ends[2] = {-1, -1};
    if (RetryOnInterrupt([&] { return ::pipe2(exec_ends, O_CLOEXEC); }).Failed()) exec_ends[0] = exec_ends[1] = -1;
    timespec start{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    const auto program = RetryOnInterrupt([] { return ::fork(); });
    if (program.value == 0) ExecGrandchild(given, argv, exec_ends[1]);
    if (program.Failed()) ReportStartError(given.report, program.error);
    // The parent's read of the start's outcome ends once the program has been executed.
    ::close(given.report);
    if (program.Failed() || exec_ends[0] < 0) ::_exit(0);
    ::close(exec_ends[1]);
    int exec_error = 0;
    if (RetryOnInterrupt([&] { return ::read(exec_ends[0], &exec_error, sizeof exec_error); }).value != 0) {
        ::_exit(0);
    }
#ifdef CLOSE_RANGE_CLOEXEC
    // Held any longer, the parent's descriptors would keep its locks, blocks and pipes alive.
    const auto output = static_cast<unsigned>(given.output);
    if ((output > 0 && ::close_range(0, output - 1, 0) != 0) || ::close_range(output + 1, ~0U, 0) != 0) ::_exit(0);
#else
    ::_exit(0);
#endif
    sigset_t none;
    sigemptyset(&none);
    static_cast<void>(::sigprocmask(SIG_SETMASK, &none, nullptr));
    for (;;) {
        int status = 0;
        const auto ended = RetryOnInterrupt([&] { return ::waitpid(program.value, &status, WNOHANG); });
        if (ended.Failed()) ::_exit(0);
        const long elapsed = MillisecondsSince(start);
        if (ended.value == program.value) {
            NoteText note;
            note.Add(kEarlyEndNoteOpening);
            note.Add(shown_path);
            note.Add(kEarlyEndNoteEnded);
            note.AddNumber(elapsed / 1000);
            note.Add(".");
            note.AddNumber(elapsed / 100 % 10);
            note.Add(" s after it started, ");
            if (WIFEXITED(status)) {
                note.Add("with exit status ");
                note.AddNumber(WEXITSTATUS(status));
            } else {
                note.Add("by signal ");
                note.AddNumber(WTERMSIG(status));
            }
            note.Add("]\n");
            note.WriteTo(given.output);
            ::_exit(0);
        }
        if (elapsed >= kEarlyEndWatchMs) ::_exit(0);
        const timespec pause{0, 20 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
    }
}

// Started through a short-lived middle process, so the program is adopted by init and never
// lingers as our zombie; the exec result comes back through a pipe that closes on exec.
ProgramStart StartChecked(const std::string& program, const char* parameters, const char* output_path) {
    const TrustedFile file = OpenTrustedFile(program, TrustedUse::kProgram);
    if (!file.descriptor.IsValid()) return Failed(file.error, file.reason);
    if (std::string refused = posix::UntrustedLoad(file.descriptor.Get(), program); !refused.empty())
        return Failed(EACCES, std::move(refused));
    const auto opened_null =
        RetryOnInterrupt([] { return ::open("/dev/null", O_RDWR | O_CLOEXEC); });
    if (opened_null.Failed()) {
        return Failed(opened_null.error,
                      std::string("cannot open /dev/null: ") + std::strerror(opened_null.error));
    }
    const FileDescriptor null_device(opened_null.value);
    const FileDescriptor output = OpenOutput(output_path);

    std::string program_name = program;
    std::vector<std::string> arguments = SplitAtSpaces(parameters);
    std::vector<char*> argv;
    argv.push_back(program_name.data());
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    int pipe_ends[2];
    if (const auto piped = RetryOnInterrupt([&] { return ::pipe2(pipe_ends, O_CLOEXEC); }); piped.Failed()) {
        return Failed(piped.error);
    }
    FileDescriptor report_read(pipe_ends[0]);
    FileDescriptor report_write(pipe_ends[1]);
    const StartDescriptors descriptors{file.descriptor.Get(), null_device.Get(),
                                       output.IsValid() ? output.Get() : null_device.Get(),
                                       report_write.Get(), output.IsValid()};

    const auto middle = RetryOnInterrupt([] { return ::fork(); });
    if (middle.Failed()) return Failed(middle.error);
    if (middle.value == 0) {
        const auto grandchild = RetryOnInterrupt([] { return ::fork(); });
        if (grandchild.value == 0) {
            if (descriptors.output_is_file) StartAndWatch(descriptors, argv.data(), program.c_str());
            ExecGrandchild(descriptors, argv.data(), -1);
        }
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

}  // namespace

ProgramStart SystemStartProgram(const char* path, const char* parameters, const char* output_path) {
    if (!path || !*path) return Failed(ENOENT);
    const std::string program = ForwardSlashes(path);
    ProgramStart start = StartChecked(program, parameters, output_path);
    start.shown_path = program;
    return start;
}

}  // namespace platform
