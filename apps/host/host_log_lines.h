#pragma once
// The host application's own log lines, each marked "host: " so that they are told apart from a
// plug-in's.

#include <string>

namespace apps {

void HostWarn(const std::string& text);
void HostInform(const std::string& text);

// UTF-8 of a host string, for log lines.
std::string Narrow(const wchar_t* text);

}  // namespace apps
