#include "platform/header_text.h"

#include <windows.h>

namespace platform {

// Measured in the system's ANSI code page, as the header text is written.
int MeasureHeaderText(const char* text) {
    if (!text) return 0;
    return ::MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
}

}  // namespace platform
