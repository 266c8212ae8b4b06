/*
 * Gives the Windows answers to the process facts: the process id, whether stderr is a terminal,
 * and the thread's processor time.
 */
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "apps/common/process_facts.h"

namespace apps {

long ProcessId() { return static_cast<long>(::GetCurrentProcessId()); }
bool StandardErrorIsTerminal() { return ::_isatty(::_fileno(stderr)) != 0; }

std::chrono::nanoseconds ThreadProcessorTime() {
    FILETIME created{}, ended{}, kernel{}, user{};
    if (!::GetThreadTimes(::GetCurrentThread(), &created, &ended, &kernel, &user)) return {};
    const auto ticks = [](const FILETIME& time) {
        return (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    };
    // Kernel and user FILETIMEs count 100 ns ticks, so a sum of 25,000 ticks gives 2.5 ms.
    return std::chrono::nanoseconds(static_cast<long long>((ticks(kernel) + ticks(user)) * 100));  // 100 ns units
}

}  // namespace apps
