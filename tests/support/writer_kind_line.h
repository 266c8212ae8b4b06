#pragma once
// The line the plug-in's reader writes to the log when it first reads a complete header of a
// writer of one kind on a channel, for the tests that expect the reader's lines exactly.

#include <string>

#include "contract/writer_mark.h"
#include "host/string.h"

namespace testing_support {

// The kind of writer writer::FrameWriter is, as a reader tells it.
constexpr contract::WriterKind kFrameWriterKind = contract::WriterKind::kMarking;

inline std::wstring WriterKindLine(const String& channel, contract::WriterKind kind) {
    return std::wstring(L"SharedTexCapture: channel ") + channel.Array() +
           (kind == contract::WriterKind::kMarking
                ? L": the writer marks frames while it writes them; only whole frames are shown"
                : L": the writer does not mark frames while it writes them; each copy is checked against the "
                  L"header after it is made");
}

}  // namespace testing_support
