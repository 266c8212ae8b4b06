#pragma once
// What a name that is not a regular file holds, in words for a log line.

namespace apps {

// Words for the kind of file `mode` (a stat mode) tells: "a folder", "a FIFO", "a device"...
const char* FileKindText(unsigned mode);

}  // namespace apps
