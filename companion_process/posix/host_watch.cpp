#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <memory>
#include <string>
#include <string_view>

#include "companion_process/host_watch.h"
#include "platform/posix/file_descriptor.h"
#include "platform/posix/system_call.h"

namespace companion_process {

namespace {

using platform::posix::RetryOnInterrupt;

// What the process table says of one process.
struct TableEntry {
    enum class State { kRunning, kEnded, kUnknown } state = State::kUnknown;
    unsigned long long start_time = 0;  // clock ticks after boot; 0 when unknown
};

// Reads "pid (comm) state ppid ... starttime ...": the state is field 3, the start time field 22.
// The command may hold spaces and parentheses, so the fields are counted after the last ')'.
TableEntry LookUp(const std::string& stat_path) {
    TableEntry entry;
    const auto opened = RetryOnInterrupt([&] { return ::open(stat_path.c_str(), O_RDONLY | O_CLOEXEC); });
    if (opened.Failed()) {
        if (opened.error == ENOENT || opened.error == ESRCH) entry.state = TableEntry::State::kEnded;
        return entry;
    }
    const platform::posix::FileDescriptor file(opened.value);
    char buffer[1024];
    const auto read = RetryOnInterrupt([&] { return ::read(file.Get(), buffer, sizeof buffer - 1); });
    if (read.Failed()) {
        if (read.error == ESRCH) entry.state = TableEntry::State::kEnded;  // reaped since the open
        return entry;
    }
    const std::string_view text(buffer, static_cast<std::size_t>(read.value));
    const std::size_t close = text.rfind(')');
    if (close == std::string_view::npos) return entry;
    std::string_view rest = text.substr(close + 1);
    int field = 2;
    while (!rest.empty()) {
        const std::size_t start = rest.find_first_not_of(' ');
        if (start == std::string_view::npos) break;
        rest.remove_prefix(start);
        const std::size_t length = std::min(rest.find(' '), rest.size());
        const std::string_view word = rest.substr(0, length);
        rest.remove_prefix(length);
        ++field;
        if (field == 3) {
            // Z: ended, not yet reaped; X: being torn down.
            const bool ended = word == "Z" || word == "X" || word == "x";
            entry.state = ended ? TableEntry::State::kEnded : TableEntry::State::kRunning;
        } else if (field == 22) {
            for (const char digit : word) {
                if (digit < '0' || digit > '9') return entry;
                entry.start_time = entry.start_time * 10 + static_cast<unsigned>(digit - '0');
            }
            break;
        }
    }
    return entry;
}

std::string StatPath(long pid) { return "/proc/" + std::to_string(pid) + "/stat"; }

}  // namespace

struct HostWatch::Watched {
    platform::posix::FileDescriptor process;
    unsigned long long start_time = 0;  // clock ticks after boot, as /proc tells it; 0 unknown
};

HostWatch::HostWatch(HostWatch&&) noexcept = default;
HostWatch& HostWatch::operator=(HostWatch&&) noexcept = default;
HostWatch::~HostWatch() = default;

HostWatch::HostWatch(long pid, Means preferred) : pid_(pid), means_(Means::kProcessTable), watched_(std::make_unique<Watched>()) {
    if (pid_ <= 0 || pid_ > INT_MAX) {
        gone_ = true;
        return;
    }
#ifdef SYS_pidfd_open
    if (preferred == Means::kProcessDescriptor) {
        const auto opened =
            RetryOnInterrupt([&] { return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid_), 0u)); });
        if (!opened.Failed()) {
            watched_->process.Reset(opened.value);
            means_ = Means::kProcessDescriptor;
        } else if (opened.error == ESRCH) {
            gone_ = true;
            return;
        }
        // Otherwise (an older kernel, a filter that forbids the call) the process table serves.
    }
#else
    static_cast<void>(preferred);
#endif
    const TableEntry host = LookUp(StatPath(pid_));
    if (host.state == TableEntry::State::kEnded) {
        gone_ = true;
        return;
    }
    const TableEntry self = LookUp("/proc/self/stat");
    if (host.start_time != 0 && self.start_time != 0 && host.start_time > self.start_time) {
        gone_ = true;
        return;
    }
    watched_->start_time = host.start_time;
}

bool HostWatch::LooksGone() {
    if (means_ == Means::kProcessDescriptor) {
        pollfd watched{watched_->process.Get(), POLLIN, 0};
        return RetryOnInterrupt([&] { return ::poll(&watched, 1, 0); }).value > 0;
    }
    const TableEntry host = LookUp(StatPath(pid_));
    switch (host.state) {
        case TableEntry::State::kEnded: return true;
        // Another process under the host's id: the host ended and its id was given again.
        case TableEntry::State::kRunning: return watched_->start_time != 0 && host.start_time != watched_->start_time;
        case TableEntry::State::kUnknown: break;
    }
    // No process table to read: the id still being in use is all that can be told.
    return RetryOnInterrupt([&] { return ::kill(static_cast<pid_t>(pid_), 0); }).error == ESRCH;
}

bool HostWatch::WaitForEnd(std::chrono::milliseconds wait) {
    using Clock = std::chrono::steady_clock;
    if (gone_) return true;
    const auto deadline = Clock::now() + std::max(wait, std::chrono::milliseconds(0));
    if (means_ == Means::kProcessDescriptor) {
        // Not retried on EINTR: a signal ends the wait so the caller can act on it.
        pollfd watched{watched_->process.Get(), POLLIN, 0};
        const int milliseconds = static_cast<int>(std::min<long long>(std::max<long long>(wait.count(), 0), INT_MAX));
        gone_ = ::poll(&watched, 1, milliseconds) > 0;
        return gone_;
    }
    // The table cannot be waited on: look at it every 100 ms until the deadline.
    constexpr auto kLookInterval = std::chrono::milliseconds(100);
    while (!(gone_ = LooksGone())) {
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) break;
        const auto nap = std::chrono::duration_cast<std::chrono::nanoseconds>(std::min<Clock::duration>(left, kLookInterval));
        const timespec pause{static_cast<time_t>(nap.count() / 1000000000), static_cast<long>(nap.count() % 1000000000)};
        // Not retried on EINTR: a signal ends the wait so the caller can act on it.
        if (::nanosleep(&pause, nullptr) != 0) {
            gone_ = LooksGone();
            break;
        }
    }
    return gone_;
}

}  // namespace companion_process
