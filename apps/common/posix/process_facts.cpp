/*
 * Reports the process id, whether standard error is a terminal, and the processor time the calling
 * thread has used, which is zero when the clock cannot be read.
 */
#include <time.h>
#include <unistd.h>

#include "apps/common/process_facts.h"

namespace apps {

long ProcessId() { return static_cast<long>(::getpid()); }
bool StandardErrorIsTerminal() { return ::isatty(STDERR_FILENO) != 0; }

std::chrono::nanoseconds ThreadProcessorTime() {
    timespec used{};
    if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used) != 0) return {};
    return std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec);
}

}  // namespace apps
