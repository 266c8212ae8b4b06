#include "apps/common/process_facts.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>

#include <cstdio>
#else
#include <unistd.h>
#endif

namespace apps {

#ifdef _WIN32
long ProcessId() { return static_cast<long>(::GetCurrentProcessId()); }
bool StandardErrorIsTerminal() { return ::_isatty(::_fileno(stderr)) != 0; }
#else
long ProcessId() { return static_cast<long>(::getpid()); }
bool StandardErrorIsTerminal() { return ::isatty(STDERR_FILENO) != 0; }
#endif

}  // namespace apps
