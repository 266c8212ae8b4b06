/*
 * Gives the process id, whether standard error is a terminal, and the processor time the calling
 * thread has used. Windows gets one set of definitions and every other system another; on both, a
 * failed query of the thread's time gives zero.
 */
#include "apps/common/process_facts.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>

#include <cstdio>
#else
#include <time.h>
#include <unistd.h>
#endif

namespace apps {

#ifdef _WIN32
long ProcessId() { return static_cast<long>(::GetCurrentProcessId()); }
bool StandardErrorIsTerminal() { return ::_isatty(::_fileno(stderr)) != 0; }

std::chrono::nanoseconds ThreadProcessorTime() {
    FILETIME created{}, ended{}, kernel{}, user{};
    if (!::GetThreadTimes(::GetCurrentThread(), &created, &ended, &kernel, &user)) return {};
    const auto ticks = [](const FILETIME& time) {
        // A FILETIME splits one 64-bit tick count into two 32-bit halves; the high half is shifted
        // up and joined with the low half.
        return (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    };
    // Kernel and user time together make the processor time used: 3 kernel ticks and 5 user ticks
    // give 800 ns.
    return std::chrono::nanoseconds(static_cast<long long>((ticks(kernel) + ticks(user)) * 100));  // 100 ns units
}
#else
long ProcessId() { return static_cast<long>(::getpid()); }
bool StandardErrorIsTerminal() { return ::isatty(STDERR_FILENO) != 0; }

std::chrono::nanoseconds ThreadProcessorTime() {
    timespec used{};
    if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used) != 0) return {};
    return std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec);
}
#endif

}  // namespace apps
