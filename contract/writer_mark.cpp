/*
 * Reads and writes a marking writer's fields 6 to 8 on top of the header grammar. ReadWriterMark
 * classifies each parsed header on its own, and ReadStamp accepts only canonical digits. On the
 * writer's side, FormatMarkedHeader builds a whole or being-written header. MarkedFormOf flips a
 * whole header to being-written in place, and MarkOfFoundHeader builds the first mark over
 * whatever header the writer found in the block.
 */
#include "contract/writer_mark.h"

#include <limits>

#include "contract/block_layout.h"

namespace contract {

std::optional<std::int64_t> ReadStamp(std::string_view field, std::string_view prefix) {
    if (!field.starts_with(prefix)) return std::nullopt;
    const std::string_view digits = field.substr(prefix.size());
    // More than nineteen digits cannot be at most INT64_MAX, so they are refused before any
    // arithmetic.
    if (digits.empty() || digits.size() > kMostStampDigits) return std::nullopt;
    // No padding: a leading zero only as the whole of "0".
    if (digits.size() > 1 && digits.front() == '0') return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');  // 19 digits cannot wrap 64 bits
    }
    // For example, "9223372036854775808" has nineteen digits and is refused here.
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(value);
}

WriterMark ReadWriterMark(const FrameHeader& header) {
    WriterMark mark;
    // A header with six fields or fewer has no field 6, so it reads as a writer of today's.
    if (header.status != HeaderStatus::kComplete || header.fields.count <= kMarkField) return mark;
    const std::string_view field = header.fields.fields[kMarkField];
    if (!field.starts_with(kMarkPrefix)) return mark;
    mark.kind = WriterKind::kMarking;
    // Anything but an exact whole mark, a torn one included, is never taken as whole.
    mark.state = field == kWholeMark ? FrameState::kWhole : FrameState::kBeingWritten;
    // Each stamp is read on its own, so a mark can carry one stamp, both or neither.
    if (header.fields.count > kWrittenField) {
        mark.written_ns = ReadStamp(header.fields.fields[kWrittenField], kWrittenPrefix);
    }
    if (header.fields.count > kCapturedField) {
        mark.captured_ns = ReadStamp(header.fields.fields[kCapturedField], kCapturedPrefix);
    }
    return mark;
}

std::string FormatMarkedHeader(std::int32_t sequence, std::uint32_t width, std::uint32_t height,
                               std::span<const std::string> text_fields, FrameState state,
                               const FrameStamps& stamps) {
    // The first three texts, or fewer, go into fields 1, 4 and 5. With {quillet, rgba, frame,
    // extra}, sequence 3, 640 by 360, whole and written 100, the result is
    // "3|quillet|640|360|rgba|frame|writing=0|written=100|extra".
    const std::size_t leading = text_fields.size() < kFewestTextFields ? text_fields.size() : kFewestTextFields;
    std::string header = FormatFrameHeader(sequence, width, height, text_fields.first(leading));
    header += kFieldSeparator;
    header += state == FrameState::kWhole ? kWholeMark : kWritingMark;
    header += kFieldSeparator;
    header += kWrittenPrefix;
    header += std::to_string(stamps.written_ns);
    // Without a capture time the caller's further texts begin at field 8. ReadWriterMark reads
    // field 8 as a stamp only if it carries the "captured=" prefix.
    if (stamps.captured_ns) {
        header += kFieldSeparator;
        header += kCapturedPrefix;
        header += std::to_string(*stamps.captured_ns);
    }
    for (std::size_t i = leading; i < text_fields.size(); ++i) {
        header += kFieldSeparator;
        header += text_fields[i];
    }
    return header;
}

std::string MarkedFormOf(std::string_view whole_header) {
    const HeaderFields fields = SplitHeaderFields(whole_header);
    std::string marked(whole_header);
    if (fields.count <= kMarkField || fields.fields[kMarkField] != kWholeMark) return marked;
    // The split fields point into whole_header, so this is the mark's offset within it.
    const auto mark_at = static_cast<std::size_t>(fields.fields[kMarkField].data() - whole_header.data());
    // Changes the final '0' to '1'; the length and every other byte stay the same.
    marked[mark_at + kWholeMark.size() - 1] = kWritingMark.back();
    return marked;
}

std::optional<std::string> MarkOfFoundHeader(const FrameHeader& found) {
    if (found.status != HeaderStatus::kComplete || !found.width || !found.height) return std::nullopt;
    std::string mark;
    // Rejoins found fields 0 to 5 with single separators. Because split fields are never empty,
    // "12|quillet|640|360|rgba|frame" becomes "12|quillet|640|360|rgba|frame|writing=1".
    for (int i = 0; i < kMinFields; ++i) {
        mark += found.fields.fields[static_cast<std::size_t>(i)];
        mark += kFieldSeparator;
    }
    mark += kWritingMark;
    // Long texts in the found fields 1, 4 and 5 can leave no room for the mark and its NUL.
    if (mark.size() >= kHeaderSize) return std::nullopt;
    return mark;
}

}  // namespace contract
