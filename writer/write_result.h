#pragma once
// What a write, or opening a block for writing, came to. The C library hands these on as its
// result codes, which have the same values.

namespace writer {

enum class WriteResult : int {
    kOk = 0,
    kNullArgument = 1,    // a pointer that must not be null was null
    kChannelEmpty = 2,
    kChannelTooLong = 3,  // the block's name would be longer than the system takes
    kChannelNotUtf8 = 4,
    kFrameSize = 5,       // width or height is 0, the pixels do not fit, or the header fields are wrong
    kStride = 6,          // the stride is shorter than a row
    kOpen = 7,            // the block cannot be created or opened
    kWrite = 8,           // the block cannot be written (it may have been shrunk)
    kOutOfMemory = 9,
};

}  // namespace writer
