/*
 * Checks a channel name as strict UTF-8 before decoding it; a rejected name leaves the output
 * empty.
 */
#include "sdk/c/src/channel_text.h"

#include "platform/utf8.h"

namespace quillet_sdk {

bool WideFromUtf8(std::string_view utf8, std::wstring& wide) {
    wide.clear();
    if (!platform::IsValidUtf8(utf8)) return false;
    wide = platform::WideFromUtf8Lenient(utf8);
    return true;
}

}  // namespace quillet_sdk
