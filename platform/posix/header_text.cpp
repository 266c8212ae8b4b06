#include "platform/header_text.h"

#include <cstddef>
#include <cstdint>

#include "platform/utf8.h"

namespace platform {

// Header text is taken as UTF-8: count UTF-16 units, or 0 for text that does not decode.
int MeasureHeaderText(const char* text) { return Utf16UnitsWithNul(text); }

}  // namespace platform
