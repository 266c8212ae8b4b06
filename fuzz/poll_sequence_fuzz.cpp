// A reader polling a block that a writer treats any way the input says: headers of any bytes,
// well-formed frames of any size, pixels rewritten, the block resized, removed, made anew or
// replaced by a FIFO, the tick jumping anywhere, backwards and across its wrap, and the refresh
// interval changed to anything, below a second included. Whatever happens, the reader must not
// crash, leak or read outside what it mapped; a texture it holds must fit the block; the size it
// reports must be that of the texture it holds (or of the last one, once it holds none); and its
// log must stay within what a line a minute per problem allows, however often problems repeat.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "apps/hostile_writer/hostile_block.h"
#include "contract/block_layout.h"
#include "contract/block_name.h"
#include "reader/shared_tex_capture.h"
#include "reader/warning_limiter.h"
#include "tests/support/capturing_log.h"
#include "tests/support/fake_clock.h"
#include "tests/support/recording_host.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

// Reads the input front to back; past its end every read gives zeros.
class InputReader {
public:
    InputReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool Empty() const { return position_ >= size_; }
    std::uint8_t Byte() { return position_ < size_ ? data_[position_++] : 0; }
    std::uint32_t Word() {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) value = value << 8 | Byte();
        return value;
    }
    std::string Text(std::size_t length) {
        std::string text;
        while (text.size() < length && !Empty()) text.push_back(static_cast<char>(Byte()));
        return text;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t position_ = 0;
};

constexpr std::size_t kSizes[] = {0, 1, contract::kHeaderSize - 1, contract::kHeaderSize, 4096, contract::kBlockSize / 2,
                                  contract::kBlockSize - 4096, contract::kBlockSize - 1, contract::kBlockSize};

class PollSequence {
public:
    explicit PollSequence(const std::string& channel)
        : channel_(channel), block_(contract::SystemBlockName(channel)) {}

    void Run(InputReader& input) {
        std::string error;
        block_.Create(contract::kBlockSize, error);
        reader_.emplace();
        reader_->SetChannel(String(channel_.c_str()));
        while (!input.Empty()) {
            Step(input);
            reader_->Poll(1.0f / 30.0f);
            CheckReader();
        }
        CheckLogBound();
    }

    // Nothing of this run may outlive it: the reader lets its block go, and the name goes too.
    ~PollSequence() {
        reader_.reset();
        block_.Remove();
    }

private:
    void Step(InputReader& input) {
        std::string error;
        switch (input.Byte() % 10) {
            case 0: WriteHeader(input.Text(input.Byte() * 5u)); break;
            case 1: {
                const std::uint32_t width = input.Byte() << 8 | input.Byte();
                const std::uint32_t height = input.Byte() << 8 | input.Byte();
                WriteHeader(std::to_string(++sequence_) + "|f|" + std::to_string(width) + "|" + std::to_string(height) + "|a|b");
                break;
            }
            case 2:
                if (block_.Size() > contract::kPixelOffset) {
                    std::memset(block_.Bytes() + contract::kPixelOffset, input.Byte(), block_.Size() - contract::kPixelOffset);
                }
                break;
            case 3: block_.Resize(kSizes[input.Byte() % std::size(kSizes)], error); break;
            case 4:
                block_.Remove();
                block_.Create(kSizes[input.Byte() % std::size(kSizes)], error);
                break;
            case 5: block_.Remove(); break;
            case 6: block_.PlaceFifo(error); break;
            case 7: Advance(input.Word()); break;  // any jump: past the wrap is backwards
            case 8: Advance(SharedTexCapture::kRefreshIntervalMs + 1); break;
            default: reader_->SetRefreshInterval(std::uint32_t{input.Byte()} * 8u); break;
        }
    }

    void Advance(std::uint32_t milliseconds) {
        clock_.Advance(milliseconds);
        if (milliseconds >= 0x80000000u) {
            ++backward_jumps_;
        } else {
            forward_ms_ += milliseconds;
        }
    }

    void WriteHeader(const std::string& text) {
        if (block_.Size() < contract::kHeaderSize) return;
        const std::size_t length = std::min(text.size(), contract::kHeaderSize);
        std::memcpy(block_.Bytes(), text.data(), length);
        if (length < contract::kHeaderSize) block_.Bytes()[length] = 0;
    }

    void CheckReader() {
        Texture* texture = reader_->GetTexture();
        if (texture) {
            // The recording graphics copied every pixel of the texture out of the block while
            // making it, so a size past the block's end would have faulted there already.
            Check(contract::FrameFitsBlock(texture->Width(), texture->Height()));
            shown_width_ = static_cast<float>(texture->Width());
            shown_height_ = static_cast<float>(texture->Height());
        }
        // The item is never given a size its picture does not have.
        Check(reader_->FrameSize().x == shown_width_ && reader_->FrameSize().y == shown_height_);
    }

    // Between two lines about one problem (its own or the one telling it is over excepted) the
    // clock moved forward a minute or jumped back; each telling is at most two lines. The lines
    // telling the writer's kind are held to the same bound, as a twelfth problem.
    void CheckLogBound() const {
        constexpr std::uint64_t kProblems = 12;
        constexpr std::uint64_t kLinesPerTelling = 2;
        const std::uint64_t tellings = 1 + backward_jumps_ + forward_ms_ / reader::WarningLimiter::kIntervalMs;
        Check(log_.lines.size() <= kProblems * (kLinesPerTelling + 1) * tellings);
    }

    testing_support::RecordingHost host_;
    testing_support::CapturingLog log_;
    testing_support::FakeClock clock_{5000};
    std::string channel_;
    apps::HostileBlock block_;
    std::optional<SharedTexCapture> reader_;
    std::int32_t sequence_ = 0;
    float shown_width_ = 0.0f;
    float shown_height_ = 0.0f;
    std::uint64_t forward_ms_ = 0;
    std::uint64_t backward_jumps_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string channel = "fuzz-poll-" + std::to_string(::getpid());
    InputReader input(data, size);
    PollSequence sequence(channel);
    sequence.Run(input);
    return 0;
}
