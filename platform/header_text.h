#pragma once

namespace platform {

// UTF-16 code units that the NUL-terminated header text converts to, the NUL counted; 0 when the
// text does not decode.
int MeasureHeaderText(const char* text);

}  // namespace platform
