#pragma once
// How a writer marks the frame it is writing and stamps the frames it has written, in header
// fields 6 to 8, which readers that know nothing of them never read:
//   SEQ|quillet|W|H|rgba|frame|writing=0|written=NS[|captured=NS]
// Stamps are nanoseconds on the machine's monotonic clock (platform/stamp_clock.h).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "contract/header_grammar.h"

namespace contract {

constexpr int kMarkField = 6;
constexpr int kWrittenField = 7;
constexpr int kCapturedField = 8;
inline constexpr std::string_view kMarkPrefix = "writing=";
inline constexpr std::string_view kWholeMark = "writing=0";
inline constexpr std::string_view kWritingMark = "writing=1";
inline constexpr std::string_view kWrittenPrefix = "written=";
inline constexpr std::string_view kCapturedPrefix = "captured=";
// The most a stamp's digits may be: INT64_MAX has nineteen.
constexpr std::size_t kMostStampDigits = 19;

// A writer of today writes no mark; a marking writer says in every header whether its frame is whole.
enum class WriterKind { kToday, kMarking };
enum class FrameState { kWhole, kBeingWritten };

struct WriterMark {
    WriterKind kind = WriterKind::kToday;
    FrameState state = FrameState::kWhole;
    std::optional<std::int64_t> written_ns;   // when the frame's pixels were done
    std::optional<std::int64_t> captured_ns;  // when its picture was captured, as the writer says
};

// Read per header, never remembered: a writer restarted on an older library is a writer of today
// from its first header on. A header that is not complete reads as a writer of today's.
WriterMark ReadWriterMark(const FrameHeader& header);

// `prefix` then 1 to 19 decimal digits and nothing else, with no leading zero (but "0" itself), at
// most INT64_MAX; anything else is no stamp (not a stamp of 0).
std::optional<std::int64_t> ReadStamp(std::string_view field, std::string_view prefix);

struct FrameStamps {
    std::int64_t written_ns = 0;
    std::optional<std::int64_t> captured_ns;
};

// The header of a marking writer: text fields 1, 4 and 5 where FormatFrameHeader puts them, then
// the mark and the stamps, then the caller's further texts.
std::string FormatMarkedHeader(std::int32_t sequence, std::uint32_t width, std::uint32_t height,
                               std::span<const std::string> text_fields, FrameState state,
                               const FrameStamps& stamps);

// The writer's last whole header with its mark turned to "writing=1": the same length, one byte
// apart, so a reader copying the header while it changes sees one state or the other. A text
// whose field 6 is not exactly "writing=0" comes back unchanged.
std::string MarkedFormOf(std::string_view whole_header);

// What a writer marks before its first frame, over the header it found in the block: the found
// fields 0 to 5 and "writing=1", when they are complete and in range and the mark and its NUL fit
// the header. Nothing for an empty, short or broken header: no reader shows a picture from such a
// block anyway.
std::optional<std::string> MarkOfFoundHeader(const FrameHeader& found);

}  // namespace contract
