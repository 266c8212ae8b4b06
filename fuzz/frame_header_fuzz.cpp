// Any bytes a writer can put into the header: the parser must stay inside its 1024-byte buffer
// and give a consistent answer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "frames/block_format.h"
#include "frames/header_fields.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Exactly the header's size on the heap, so AddressSanitizer sees any read past it.
    auto* header = static_cast<char*>(std::malloc(frames::kHeaderSize));
    std::memset(header, 'x', frames::kHeaderSize);
    std::memcpy(header, data, size < frames::kHeaderSize ? size : frames::kHeaderSize);
    const frames::FrameHeader parsed = frames::ParseFrameHeader(header);
    if (parsed.status != frames::HeaderStatus::kNoTerminator) {
        if (parsed.text.size() >= frames::kHeaderSize || parsed.text.data() != header) std::abort();
    }
    if (parsed.fields.count > frames::kMaxFields) std::abort();
    for (int i = 0; i < parsed.fields.count; ++i) {
        const std::string_view field = parsed.fields.fields[static_cast<std::size_t>(i)];
        if (field.empty() || field.find(frames::kFieldSeparator) != std::string_view::npos) std::abort();
        if (field.data() < parsed.text.data() || field.data() + field.size() > parsed.text.data() + parsed.text.size()) {
            std::abort();
        }
    }
    if (parsed.status == frames::HeaderStatus::kComplete && parsed.width && parsed.height) {
        (void)frames::FrameFitsBlock(*parsed.width, *parsed.height);
    }
    std::free(header);
    return 0;
}
