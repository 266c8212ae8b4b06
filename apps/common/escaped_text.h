#pragma once
// Text from outside (a block's header, a lock file's content) as it may stand in a line for
// people: every byte outside printable ASCII, and the backslash, written as an escape.

#include <cstddef>
#include <string>
#include <string_view>

namespace apps {

// `text` with control characters, bytes from 0x7F up (so non-UTF-8 too) and `\` written as
// "\x1B" and "\\". At most `longest` bytes of `text` are shown; more is marked with "...".
std::string EscapedText(std::string_view text, std::size_t longest = std::string_view::npos);

}  // namespace apps
