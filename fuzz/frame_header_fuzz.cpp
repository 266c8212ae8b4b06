// Any bytes a writer can put into the header. The parser must stay inside its 1024-byte buffer and
// give a consistent answer; the reader, given the same header in a real block, must only ever make
// a texture whose pixels lie inside the block, and report a frame size that matches it.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "apps/hostile_writer/hostile_block.h"
#include "contract/block_layout.h"
#include "contract/block_name.h"
#include "contract/header_grammar.h"
#include "reader/shared_tex_capture.h"
#include "tests/support/capturing_log.h"
#include "tests/support/fake_clock.h"
#include "tests/support/recording_host.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

void CheckParsedHeader(const char* header) {
    const contract::FrameHeader parsed = contract::ParseFrameHeader(header);
    if (parsed.status != contract::HeaderStatus::kNoTerminator) {
        Check(parsed.text.size() < contract::kHeaderSize && parsed.text.data() == header);
    }
    Check(parsed.fields.count <= contract::kMaxFields);
    for (int i = 0; i < parsed.fields.count; ++i) {
        const std::string_view field = parsed.fields.fields[static_cast<std::size_t>(i)];
        Check(!field.empty() && field.find(contract::kFieldSeparator) == std::string_view::npos);
        Check(field.data() >= parsed.text.data() &&
              field.data() + field.size() <= parsed.text.data() + parsed.text.size());
    }
    if (parsed.status == contract::HeaderStatus::kComplete && parsed.width && parsed.height &&
        contract::FrameFitsBlock(*parsed.width, *parsed.height)) {
        const auto pixel_bytes = static_cast<std::uint64_t>(*parsed.width) *
                                 static_cast<std::uint64_t>(*parsed.height) * contract::kBytesPerPixel;
        Check(*parsed.width > 0 && *parsed.height > 0);
        Check(contract::kPixelOffset + pixel_bytes <= contract::kBlockSize);
    }
}

// One block for the whole run, held open by this writer so each reader finds it.
struct FuzzBlock {
    std::string channel = "fuzz-header-" + std::to_string(::getpid());
    apps::HostileBlock block{contract::SystemBlockName(channel)};

    FuzzBlock() {
        std::string error;
        Check(block.Create(contract::kBlockSize, error));
    }
};

void CheckReaderAdopts(const char* header) {
    static FuzzBlock shared;
    std::memcpy(shared.block.Bytes(), header, contract::kHeaderSize);

    testing_support::RecordingHost host;
    testing_support::CapturingLog log;
    testing_support::FakeClock clock(5000);
    SharedTexCapture reader;
    reader.SetChannel(String(shared.channel.c_str()));
    // Two refreshes: a header may be adopted on the first poll and drawn from on the second.
    for (int poll = 0; poll < 2; ++poll) {
        reader.Poll(0.033f);
        clock.Advance(SharedTexCapture::kRefreshIntervalMs + 1);
        if (Texture* texture = reader.GetTexture()) {
            // The recording graphics copied all width * height * 4 bytes from the block while
            // making it; a size past the block's end would already have faulted there.
            Check(contract::FrameFitsBlock(texture->Width(), texture->Height()));
            const Vect2 size = reader.FrameSize();
            Check(size.x == static_cast<float>(texture->Width()) &&
                  size.y == static_cast<float>(texture->Height()));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Exactly the header's size on the heap, so AddressSanitizer sees any read past it. The rest
    // is NULs, as in a fresh block; an input of 1024 bytes or more has no terminator of its own.
    auto* header = static_cast<char*>(std::malloc(contract::kHeaderSize));
    std::memset(header, 0, contract::kHeaderSize);
    std::memcpy(header, data, size < contract::kHeaderSize ? size : contract::kHeaderSize);
    CheckParsedHeader(header);
    CheckReaderAdopts(header);
    std::free(header);
    return 0;
}
