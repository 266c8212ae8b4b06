// The C entry points: each a small function over noexcept code, so nothing can unwind into C.
#include "quillet/writer.h"

#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "contract/block_layout.h"
#include "platform/stamp_clock.h"
#include "sdk/c/src/last_error.h"
#include "writer/block_writer.h"
#include "writer/write_result.h"

// The public header states the limits as literals; they are the contract's.
static_assert(QUILLET_BLOCK_SIZE == contract::kBlockSize);
// A header literal that drifts from the contract's constant stops the build.
static_assert(QUILLET_MAX_PIXEL_BYTES == contract::kMaxPixelBytes);
static_assert(QUILLET_MAX_PIXELS == contract::kMaxPixels);

// Owns the block writer through the unique_ptr, so deleting the handle also destroys it.
struct quillet_writer {
    std::unique_ptr<writer::BlockWriter> writer;
    // Empty means the next frame gets no capture stamp.
    std::optional<std::int64_t> captured_ns;  // for the next write only
};

namespace {

// The writer core's results are the C codes.
constexpr int Code(writer::WriteResult result) { return static_cast<int>(result); }
// These checks pin each core result to its C code, so a reordered enum fails to compile. The
// companion codes 10 to 12 have no core counterpart here.
static_assert(Code(writer::WriteResult::kOk) == QUILLET_OK);
static_assert(Code(writer::WriteResult::kNullArgument) == QUILLET_ERROR_NULL_ARGUMENT);
static_assert(Code(writer::WriteResult::kChannelEmpty) == QUILLET_ERROR_CHANNEL_EMPTY);
static_assert(Code(writer::WriteResult::kChannelTooLong) == QUILLET_ERROR_CHANNEL_TOO_LONG);
static_assert(Code(writer::WriteResult::kChannelNotUtf8) == QUILLET_ERROR_CHANNEL_NOT_UTF8);
static_assert(Code(writer::WriteResult::kFrameSize) == QUILLET_ERROR_FRAME_SIZE);
static_assert(Code(writer::WriteResult::kStride) == QUILLET_ERROR_STRIDE);
static_assert(Code(writer::WriteResult::kOpen) == QUILLET_ERROR_OPEN);
static_assert(Code(writer::WriteResult::kWrite) == QUILLET_ERROR_WRITE);
static_assert(Code(writer::WriteResult::kOutOfMemory) == QUILLET_ERROR_OUT_OF_MEMORY);

using quillet_c::Remember;

// Lets a core result go straight to Remember with its message.
int Remember(writer::WriteResult result, const std::string& message) noexcept {
    return Remember(Code(result), message);
}

int Write(quillet_writer* writer, std::uint32_t width, std::uint32_t height, const void* pixels,
          std::size_t stride_bytes, writer::RowOrder order) noexcept {
    if (!writer) return Remember(QUILLET_ERROR_NULL_ARGUMENT, "no writer");
    std::string message;
    std::optional<std::int64_t> captured_ns;
    // The swap moves the pending capture time into this call and leaves the writer's empty. A
    // write that fails, for example with QUILLET_ERROR_FRAME_SIZE, still uses it up.
    captured_ns.swap(writer->captured_ns);
    // The core's message becomes the thread's last error only when the result is not QUILLET_OK.
    return Remember(writer->writer->Write(width, height, pixels, stride_bytes, order, captured_ns, message), message);
}

}  // namespace

extern "C" {

quillet_writer* quillet_writer_open(const char* channel_utf8, int* error) {
    int ignored = 0;
    int& result = error ? *error : ignored;
    if (!channel_utf8) {
        result = Remember(QUILLET_ERROR_NULL_ARGUMENT, "no channel name");
        return nullptr;
    }
    // The handle exists before Open so that Open can fill its writer member; on failure the
    // unique_ptr frees it.
    std::unique_ptr<quillet_writer> handle(new (std::nothrow) quillet_writer);
    if (!handle) {
        result = Remember(QUILLET_ERROR_OUT_OF_MEMORY, "no memory for a writer");
        return nullptr;
    }
    std::string message;
    result = Remember(writer::BlockWriter::Open(channel_utf8, handle->writer, message), message);
    // On failure *error already holds the reason and no handle escapes.
    return result == QUILLET_OK ? handle.release() : nullptr;
}

// Pixels given top row first; the core turns the rows over for the block.
int quillet_writer_write_rgba(quillet_writer* writer, uint32_t width, uint32_t height, const void* pixels,
                              size_t stride_bytes) {
    return Write(writer, width, height, pixels, stride_bytes, writer::RowOrder::kTopFirst);
}

// Pixels already bottom row first, in the block's own order.
int quillet_writer_write_rgba_bottom_up(quillet_writer* writer, uint32_t width, uint32_t height,
                                        const void* pixels, size_t stride_bytes) {
    return Write(writer, width, height, pixels, stride_bytes, writer::RowOrder::kBottomFirst);
}

int64_t quillet_clock_now(void) { return platform::StampClockNow(); }

// The value is stored as given, replacing any earlier one that no write has used yet.
int quillet_writer_set_capture_time(quillet_writer* writer, int64_t captured_ns) {
    if (!writer) return Remember(QUILLET_ERROR_NULL_ARGUMENT, "no writer");
    writer->captured_ns = captured_ns;
    return QUILLET_OK;
}

// -1 for a null writer; otherwise the core's sequence number.
int32_t quillet_writer_sequence(const quillet_writer* writer) { return writer ? writer->writer->Sequence() : -1; }

// Deleting the handle destroys its block writer through the unique_ptr; delete on null does
// nothing.
void quillet_writer_close(quillet_writer* writer) { delete writer; }

int quillet_writer_version(void) { return QUILLET_WRITER_VERSION; }

// A fixed text for each code; any other number gives "unknown error", so the result is never null.
const char* quillet_strerror(int error) {
    switch (error) {
        case QUILLET_OK: return "no error";
        case QUILLET_ERROR_NULL_ARGUMENT: return "a required pointer is null";
        case QUILLET_ERROR_CHANNEL_EMPTY: return "the channel name is empty";
        case QUILLET_ERROR_CHANNEL_TOO_LONG: return "the channel name is too long for the system";
        case QUILLET_ERROR_CHANNEL_NOT_UTF8: return "the channel name is not valid UTF-8";
        case QUILLET_ERROR_FRAME_SIZE: return "the frame is empty or larger than the block holds";
        case QUILLET_ERROR_STRIDE: return "the stride is shorter than a row of pixels";
        case QUILLET_ERROR_OPEN: return "the frame block cannot be created or opened";
        case QUILLET_ERROR_WRITE: return "the frame block cannot be written";
        case QUILLET_ERROR_OUT_OF_MEMORY: return "out of memory";
        case QUILLET_ERROR_CLAIM_TAKEN: return "another copy holds the channel";
        case QUILLET_ERROR_CLAIM: return "the channel cannot be claimed";
        case QUILLET_ERROR_HOST_GONE: return "the host process has ended";
        default: return "unknown error";
    }
}

// The buffer is per thread, so each thread sees only its own last failure.
const char* quillet_last_error_message(void) { return quillet_c::LastMessage(); }

}  // extern "C"
