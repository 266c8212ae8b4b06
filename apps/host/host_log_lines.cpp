/*
 * Converts UTF-8 host text to wide strings and logs it, as a warning or a plain line, prefixed
 * "host: "; Narrow converts the other way.
 */
#include "apps/host/host_log_lines.h"

#include <cwchar>

#include "host/log.h"
#include "host/string.h"

namespace apps {

void HostWarn(const std::string& text) {
    const String line(text.c_str());
    AppWarning(L"host: %ls", line.Array());
}

void HostInform(const std::string& text) {
    const String line(text.c_str());
    Log(L"host: %ls", line.Array());
}

std::string Narrow(const wchar_t* text) { return Utf8FromWide(text, std::wcslen(text)); }

}  // namespace apps
