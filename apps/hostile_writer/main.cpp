// quillet-hostile-writer: writes a channel's block the way no companion should, to show that a
// host reading it survives. For a while it rewrites header and pixels as fast as it can, switches
// sizes, writes random headers, shrinks and regrows the block (also in bursts that overlap a
// reader's copy), removes and recreates it, and puts a FIFO at its name. Then, if asked, it
// behaves: a fresh block with one steady frame, so a test can see the reader recover.
//
// With --die-mid-frame it instead writes one whole frame as a marking writer does, says so on
// standard output, waits for standard input to close, then marks the next frame, writes half its
// pixels and ends at once, as a writer that crashes in the middle of a frame.
//
// usage: quillet-hostile-writer CHANNEL [--seconds=N] [--seed=N] [--behave-seconds=N] [--mark=FILE]
//        quillet-hostile-writer CHANNEL --die-mid-frame
//   --seconds         length of the hostile phase (default 10)
//   --seed            the random choices' seed (default: from the clock; always printed)
//   --behave-seconds  length of the well-behaved phase after it (default 0)
//   --mark            file that receives the wall-clock time, in seconds, when the behaved phase
//                     starts
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "apps/common/stop_request.h"
#include "apps/hostile_writer/hostile_block.h"
#include "apps/hostile_writer/hostile_palette.h"
#include "contract/block_layout.h"
#include "contract/block_name.h"
#include "contract/frame_adoption.h"
#include "contract/frame_fences.h"
#include "contract/header_grammar.h"
#include "contract/writer_mark.h"
#include "platform/stamp_clock.h"

namespace {

using Clock = std::chrono::steady_clock;
using contract::kBlockSize;
using contract::kHeaderSize;
using contract::kPixelOffset;

struct Options {
    std::string channel;
    double seconds = 10.0;
    double behave_seconds = 0.0;
    std::uint64_t seed = 0;
    bool seed_given = false;
    std::string mark_path;
    bool die_mid_frame = false;
};

struct FrameSize {
    std::uint32_t width, height;
};

// Sizes the writer switches between: ordinary, degenerate and the largest that fits.
constexpr FrameSize kSizes[] = {{640, 360}, {1, 1}, {1920, 1080}, {333, 17}, {64, 2000}, {1024, 768}, {2, 1048448}};

void Say(const std::string& text) { std::fprintf(stderr, "quillet-hostile-writer: %s\n", text.c_str()); }

bool ParseNumber(const std::string& text, double& value) {
    const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
    return failure == std::errc() && end == text.data() + text.size() && value >= 0.0 && value <= 86400.0;
}

bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const auto value_of = [&](const char* name) -> const char* {
            const std::size_t length = std::strlen(name);
            return argument.compare(0, length, name) == 0 ? argv[i] + length : nullptr;
        };
        if (const char* value = value_of("--seconds=")) {
            if (!ParseNumber(value, options.seconds)) return false;
        } else if (const char* behave = value_of("--behave-seconds=")) {
            if (!ParseNumber(behave, options.behave_seconds)) return false;
        } else if (const char* seed = value_of("--seed=")) {
            const std::string text = seed;
            const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), options.seed);
            if (failure != std::errc() || end != text.data() + text.size()) return false;
            options.seed_given = true;
        } else if (const char* mark = value_of("--mark=")) {
            options.mark_path = mark;
        } else if (argument == "--die-mid-frame") {
            options.die_mid_frame = true;
        } else if (argument.rfind("--", 0) == 0 || !options.channel.empty()) {
            return false;
        } else {
            options.channel = argument;
        }
    }
    return !options.channel.empty();
}

class HostileWriter {
public:
    HostileWriter(const std::string& object_name, std::uint64_t seed) : block_(object_name), random_(seed) {}

    void RunHostile(Clock::time_point until, const std::atomic<bool>& stop) {
        Recreate();
        while (Clock::now() < until && !stop.load()) {
            const Clock::time_point burst_end = std::min(until, Clock::now() + Milliseconds(50, 1200));
            const int choice = Pick(100);
            if (choice < 25) {
                RewriteAsFastAsPossible(burst_end, stop);
            } else if (choice < 40) {
                SwitchSize();
            } else if (choice < 55) {
                WriteRandomHeader();
            } else if (choice < 75) {
                ShrinkAndRegrow(burst_end, stop);
            } else if (choice < 80) {
                StaySmall(burst_end);
            } else if (choice < 90) {
                RemoveAndRecreate();
            } else {
                PlaceFifo(burst_end);
            }
        }
    }

    // A fresh block under the name and one steady frame, rewritten at 30 frames a second.
    void RunBehaved(Clock::time_point until, const std::string& mark_path, const std::atomic<bool>& stop) {
        block_.Remove();
        Recreate();
        size_ = {apps::kBehavedWidth, apps::kBehavedHeight};
        if (!mark_path.empty()) {
            timespec now{};
            ::clock_gettime(CLOCK_REALTIME, &now);
            std::ofstream(mark_path) << now.tv_sec << "." << std::to_string(1000000000 + now.tv_nsec).substr(1) << "\n";
        }
        while (Clock::now() < until && !stop.load()) {
            WriteFrame(apps::kBehavedColour);
            std::this_thread::sleep_for(std::chrono::milliseconds(33));
        }
    }

    long actions() const { return actions_; }

private:
    int Pick(int count) { return std::uniform_int_distribution<int>(0, count - 1)(random_); }
    Clock::duration Milliseconds(int low, int high) {
        return std::chrono::milliseconds(std::uniform_int_distribution<int>(low, high)(random_));
    }
    const apps::Rgba& AnyColour() { return apps::kHostilePalette[static_cast<std::size_t>(Pick(4))]; }

    void Recreate() {
        std::string error;
        if (!block_.Create(kBlockSize, error)) Say(error);
    }

    // Pixels first, then the header under a new sequence number; nothing when the block is short.
    void WriteFrame(const apps::Rgba& colour) {
        ++actions_;
        if (block_.Size() < kBlockSize) return;
        std::uint32_t pattern;
        std::memcpy(&pattern, colour.data(), sizeof pattern);
        auto* pixels = reinterpret_cast<std::uint32_t*>(block_.Bytes() + kPixelOffset);
        std::fill(pixels, pixels + std::size_t{size_.width} * size_.height, pattern);
        sequence_ = sequence_ == INT32_MAX ? 0 : sequence_ + 1;
        WriteHeader(std::to_string(sequence_) + "|hostile|" + std::to_string(size_.width) + "|" +
                    std::to_string(size_.height) + "|rgba|frame");
    }

    void WriteHeader(const std::string& text) {
        if (block_.Size() < kHeaderSize) return;
        const std::size_t length = std::min(text.size(), kHeaderSize);
        std::memcpy(block_.Bytes(), text.data(), length);
        if (length < kHeaderSize) block_.Bytes()[length] = 0;
    }

    void RewriteAsFastAsPossible(Clock::time_point until, const std::atomic<bool>& stop) {
        while (Clock::now() < until && !stop.load()) WriteFrame(AnyColour());
    }

    void SwitchSize() {
        size_ = kSizes[static_cast<std::size_t>(Pick(static_cast<int>(std::size(kSizes))))];
        WriteFrame(AnyColour());
    }

    std::string RandomNumberText() {
        static const char* const kNumbers[] = {"0", "-1", "-2147483648", "2147483647", "2147483648", "99999999999",
                                               "abc", "+7", " 12", "1e9", "0x40", "2048", "1024"};
        if (Pick(2) == 0) return std::to_string(static_cast<std::int32_t>(random_()));
        return kNumbers[Pick(static_cast<int>(std::size(kNumbers)))];
    }

    void WriteRandomHeader() {
        ++actions_;
        std::string text;
        switch (Pick(5)) {
            case 0: {  // random bytes, with or without a terminator inside the header
                text.resize(static_cast<std::size_t>(Pick(static_cast<int>(kHeaderSize) + 1)));
                for (char& c : text) c = static_cast<char>(Pick(256));
                if (text.size() == kHeaderSize) text.back() = 'x';
                break;
            }
            case 1:  // six fields of extreme numbers
                for (int i = 0; i < 6; ++i) text += RandomNumberText() + "|";
                break;
            case 2:  // more fields than a header may have
                for (int i = 0, count = 17 + Pick(40); i < count; ++i) text += std::to_string(i) + "|";
                break;
            case 3: {  // a plausible header whose frame does not fit
                const int side = 1025 + Pick(100000);
                text = std::to_string(sequence_ + 1 + Pick(5)) + "|x|" + std::to_string(side) + "|" +
                       std::to_string(side) + "|a|b";
                break;
            }
            default: text = Pick(2) ? "" : "1|a"; break;  // short
        }
        WriteHeader(text);
        std::this_thread::sleep_for(Milliseconds(0, 50));
    }

    // Sizes below the block in quick succession, so some land in the middle of a reader's copy.
    void ShrinkAndRegrow(Clock::time_point until, const std::atomic<bool>& stop) {
        static constexpr std::size_t kSmallSizes[] = {0, 1, kHeaderSize, 4096, kBlockSize / 2, kBlockSize - 4096};
        std::string error;
        while (Clock::now() < until && !stop.load()) {
            ++actions_;
            block_.Resize(kSmallSizes[Pick(static_cast<int>(std::size(kSmallSizes)))], error);
            std::this_thread::sleep_for(std::chrono::microseconds(Pick(500)));
            block_.Resize(kBlockSize, error);
            if (Pick(4) == 0) WriteFrame(AnyColour());
        }
        block_.Resize(kBlockSize, error);
    }

    void StaySmall(Clock::time_point until) {
        ++actions_;
        std::string error;
        block_.Resize(kBlockSize / 4, error);
        std::this_thread::sleep_until(until);
        block_.Resize(kBlockSize, error);
    }

    void RemoveAndRecreate() {
        ++actions_;
        block_.Remove();
        std::this_thread::sleep_for(Milliseconds(0, 300));
        Recreate();
        WriteFrame(AnyColour());
    }

    void PlaceFifo(Clock::time_point until) {
        ++actions_;
        std::string error;
        if (!block_.PlaceFifo(error)) Say(error);
        std::this_thread::sleep_until(until);
        Recreate();
        WriteFrame(AnyColour());
    }

    apps::HostileBlock block_;
    std::mt19937_64 random_;
    FrameSize size_{640, 360};
    std::int32_t sequence_ = 0;
    long actions_ = 0;
};

// Rows [first, end) of the block's pixels in one colour.
void Paint(std::uint8_t* block, const apps::Rgba& colour, std::uint32_t first, std::uint32_t end) {
    std::uint8_t* pixel = block + kPixelOffset + std::size_t{first} * apps::kDyingWidth * 4;
    for (std::size_t i = 0; i < std::size_t{end - first} * apps::kDyingWidth; ++i, pixel += 4) {
        std::memcpy(pixel, colour.data(), 4);
    }
}

int DieMidFrame(const std::string& object_name) {
    apps::HostileBlock block(object_name);
    std::string error;
    if (!block.Create(kBlockSize, error)) {
        Say(error);
        return 1;
    }
    std::uint8_t* const bytes = block.Bytes();
    char found[kHeaderSize];
    std::memcpy(found, bytes, kHeaderSize);
    const std::int32_t sequence = contract::NextSequence(contract::ContinuedSequence(contract::ParseFrameHeader(found), -1));
    const std::vector<std::string> texts = {"hostile", "rgba", "frame"};
    Paint(bytes, apps::kHostilePalette[0], 0, apps::kDyingHeight);
    contract::WriterFenceBeforeHeader();
    const std::string whole =
        contract::FormatMarkedHeader(sequence, apps::kDyingWidth, apps::kDyingHeight, texts,
                                     contract::FrameState::kWhole, contract::FrameStamps{platform::StampClockNow(), {}});
    std::memcpy(bytes, whole.c_str(), whole.size() + 1);
    std::printf("whole frame written\n");
    std::fflush(stdout);
    while (std::fgetc(stdin) != EOF) {
    }
    const std::string marked = contract::MarkedFormOf(whole);
    std::memcpy(bytes, marked.c_str(), marked.size() + 1);
    contract::WriterFenceAfterMark();
    Paint(bytes, apps::kHostilePalette[2], 0, apps::kDyingHeight / 2);
    ::_exit(0);  // no destructor, no unmapping: the end of a crash
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        Say("usage: quillet-hostile-writer CHANNEL [--seconds=N] [--seed=N] [--behave-seconds=N] [--mark=FILE]");
        Say("       quillet-hostile-writer CHANNEL --die-mid-frame");
        return 2;
    }
    if (options.die_mid_frame) return DieMidFrame(contract::SystemBlockName(options.channel));
    if (!options.seed_given) options.seed = static_cast<std::uint64_t>(Clock::now().time_since_epoch().count());
    const std::atomic<bool>& stop = apps::StopRequestedOnSignal();
    const std::string object_name = contract::SystemBlockName(options.channel);
    Say("channel " + options.channel + ", seed " + std::to_string(options.seed) + " (--seed=" +
        std::to_string(options.seed) + " repeats the choices)");

    HostileWriter writer(object_name, options.seed);
    const auto start = Clock::now();
    writer.RunHostile(start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.seconds)), stop);
    Say("hostile phase over after " + std::to_string(writer.actions()) + " actions");
    if (options.behave_seconds > 0.0 && !stop.load()) {
        writer.RunBehaved(Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(options.behave_seconds)),
                          options.mark_path, stop);
        Say("behaved phase over");
    }
    return 0;
}
