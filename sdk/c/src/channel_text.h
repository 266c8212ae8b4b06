#pragma once
// A channel name as the C library receives it: UTF-8 from a command line or a caller.

#include <string>
#include <string_view>

namespace quillet_sdk {

// Decodes strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF) into the
// platform's wide text (UTF-16 where wchar_t has 16 bits). False when the text is not UTF-8.
bool WideFromUtf8(std::string_view utf8, std::wstring& wide);

}  // namespace quillet_sdk
