/*
 * Wraps the reader layer's BlockFrameReader for C callers. new checks the channel and builds the
 * handle. copy runs one CopyNewFrame and turns its result into a plain quillet_copy_frame and a
 * bounded detail string. counts reads the reader's running tallies, and free deletes the handle.
 * Outcomes cross by plain casts both ways, so the C and C++ enums must share their numbering.
 */
#include "sdk/gstreamer/frame_copy_shim.h"

#include <cstring>
#include <new>
#include <string>

#include "contract/block_layout.h"
#include "contract/block_name.h"
#include "platform/stamp_clock.h"
#include "reader/frame_copy.h"

struct quillet_copy_reader {
    explicit quillet_copy_reader(const char* channel) : reader(channel) {}
    reader::BlockFrameReader reader;
};

// If reader::CopyOutcome is reordered so that any of these four values moves, the build breaks
// here rather than the casts going wrong.
static_assert(static_cast<int>(reader::CopyOutcome::kBufferTooSmall) == QUILLET_COPY_BUFFER_TOO_SMALL);
static_assert(static_cast<int>(reader::CopyOutcome::kWriterStopped) == QUILLET_COPY_WRITER_STOPPED);
static_assert(static_cast<int>(reader::CopyOutcome::kBadHeader) == QUILLET_COPY_BAD_HEADER);
static_assert(static_cast<int>(reader::CopyOutcome::kTaken) == QUILLET_COPY_TAKEN);

extern "C" {

// Returns NULL for a null channel or any problem CheckChannel reports; nothrow new also returns
// NULL if allocation fails.
quillet_copy_reader* quillet_copy_reader_new(const char* channel_utf8) {
    if (!channel_utf8 || contract::CheckChannel(channel_utf8) != contract::ChannelProblem::kNone) return nullptr;
    return new (std::nothrow) quillet_copy_reader(channel_utf8);
}

void quillet_copy_reader_free(quillet_copy_reader* reader) { delete reader; }

quillet_copy_outcome quillet_copy_reader_copy(quillet_copy_reader* reader, uint8_t* buffer, size_t capacity,
                                              quillet_copy_frame* frame, char* detail, size_t detail_size) {
    reader::CopiedFrame copied;
    std::string why;
    const reader::CopyOutcome outcome = reader->reader.CopyNewFrame(buffer, capacity, copied, why);
    // The frame is filled for every outcome, not only a copy, so a caller can read the size after
    // a buffer-too-small outcome.
    frame->sequence = copied.sequence;
    frame->width = copied.width;
    frame->height = copied.height;
    frame->has_written = copied.written_ns.has_value() ? 1 : 0;
    frame->written_ns = copied.written_ns.value_or(0);
    frame->whole = copied.whole ? 1 : 0;
    if (detail && detail_size > 0) {
        // Truncates so the terminator fits: with detail_size 4 and a six-character reason, three
        // bytes and a NUL are written.
        const std::size_t length = why.size() < detail_size - 1 ? why.size() : detail_size - 1;
        std::memcpy(detail, why.data(), length);
        detail[length] = '\0';
    }
    return static_cast<quillet_copy_outcome>(outcome);
}

void quillet_copy_reader_counts(const quillet_copy_reader* reader, quillet_copy_counts* counts) {
    const reader::WholeFrameRule::Counts& kept = reader->reader.Counters();
    counts->put_off = kept.put_off;
    counts->thrown_away = kept.thrown_away;
    counts->possibly_torn = kept.shown_as_they_were;
}

int quillet_copy_outcome_is_refusal(quillet_copy_outcome outcome) {
    return reader::IsRefusal(static_cast<reader::CopyOutcome>(outcome)) ? 1 : 0;
}

const char* quillet_copy_outcome_text(quillet_copy_outcome outcome) {
    return reader::DescribeOutcome(static_cast<reader::CopyOutcome>(outcome));
}

int64_t quillet_copy_stamp_clock_now(void) { return platform::StampClockNow(); }

size_t quillet_copy_max_pixel_bytes(void) { return contract::kMaxPixelBytes; }

}  // extern "C"
