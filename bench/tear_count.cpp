// quillet_tear_count: torn pictures per 1,000 refreshes, with and without the writer's mark.
//
// A writer thread writes 1920 x 1080 frames of solid red and solid blue in turn, paced at 60 a
// second or flat out; the plug-in's reader, over the recording host and the real tick, is polled
// 60 times a second with a refresh interval of 1 ms. Each texture the reader keeps is judged by
// the first, middle and last pixel of every row: one holding both colours is torn. For each
// writer (one that marks its frames, and one pinned as writers were before they marked) and each
// pacing it prints the torn textures per 1,000 kept, the copies thrown away per 1,000 attempts
// (made and not kept), the refreshes put off while a frame was marked, and the copies shown as
// they were (the never-freeze rule).
//
// A measurement, run by `make bench` and by hand; it takes about a minute per case at the
// default 3,000 refreshes. usage: quillet_tear_count [--refreshes N] [--case NAME]...
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "reader/shared_tex_capture.h"
#include "reader/whole_frame_rule.h"
#include "tests/support/pinned/todays_writer.h"
#include "tests/support/recording_host.h"
#include "writer/frame_writer.h"

namespace {

constexpr std::uint32_t kWidth = 1920, kHeight = 1080;
constexpr auto kPeriod = std::chrono::microseconds(16'667);  // 60 a second

enum class Writer { kMarking, kToday };
enum class Pacing { kSixtyASecond, kFlatOut };

struct Case {
    const char* name;
    Writer writer;
    Pacing pacing;
};

constexpr Case kCases[] = {
    {"marking-60", Writer::kMarking, Pacing::kSixtyASecond},
    {"marking-flat-out", Writer::kMarking, Pacing::kFlatOut},
    {"today-60", Writer::kToday, Pacing::kSixtyASecond},
    {"today-flat-out", Writer::kToday, Pacing::kFlatOut},
};

std::vector<std::uint8_t> SolidFrame(std::uint8_t red, std::uint8_t blue) {
    std::vector<std::uint8_t> pixels(std::size_t{kWidth} * kHeight * 4);
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = red;
        pixels[i + 1] = 0;
        pixels[i + 2] = blue;
        pixels[i + 3] = 0xFF;
    }
    return pixels;
}

// Writes red and blue frames in turn until `stop`; false with `error` when a write fails.
template <typename WriteOne>
bool WriteFrames(Pacing pacing, const std::atomic<bool>& stop, WriteOne write_one, std::string& error) {
    const std::vector<std::uint8_t> red = SolidFrame(0xFF, 0x00);
    const std::vector<std::uint8_t> blue = SolidFrame(0x00, 0xFF);
    auto next = std::chrono::steady_clock::now();
    for (std::uint64_t frame = 0; !stop.load(); ++frame) {
        if (!write_one(frame % 2 == 0 ? red.data() : blue.data(), error)) return false;
        if (pacing == Pacing::kSixtyASecond) {
            next += kPeriod;
            std::this_thread::sleep_until(next);
        }
    }
    return true;
}

// Whether a texture holds rows of both colours, or a row of neither, by the first, middle and
// last pixel of every row.
bool Torn(const testing_support::FakeTexture& texture) {
    const std::vector<std::uint8_t>& pixels = texture.Pixels();
    const std::size_t row_bytes = std::size_t{texture.Width()} * 4;
    const std::uint8_t first_red = pixels[0];
    if ((first_red != 0xFF && first_red != 0x00) || pixels[2] != 0xFF - first_red) return true;
    for (std::size_t row = 0; row < texture.Height(); ++row) {
        for (const std::size_t column : {std::size_t{0}, std::size_t{texture.Width() / 2}, std::size_t{texture.Width() - 1}}) {
            const std::uint8_t* pixel = pixels.data() + row * row_bytes + column * 4;
            if (pixel[0] != first_red || pixel[2] != 0xFF - first_red) return true;
        }
    }
    return false;
}

struct Tally {
    std::uint64_t refreshes = 0, attempts = 0, kept = 0, torn = 0;
    reader::WholeFrameRule::Counts counts;
};

bool RunCase(const Case& c, std::uint64_t refreshes, Tally& tally, std::string& error) {
    const std::string channel = "{tear-count-" + std::to_string(::getpid()) + "-" + c.name + "}";
    std::atomic<bool> stop{false};
    std::atomic<bool> writer_failed{false};
    std::string writer_error;
    std::atomic<bool> opened{false};
    std::thread writer([&] {
        bool ok = false;
        if (c.writer == Writer::kMarking) {
            writer::FrameWriter frames;
            ok = frames.Open(channel, writer_error);
            opened = true;
            if (ok) {
                ok = WriteFrames(c.pacing, stop, [&](const std::uint8_t* pixels, std::string& why) {
                    return frames.WriteFrame(kWidth, kHeight, pixels, why);
                }, writer_error);
            }
        } else {
            pinned::TodaysWriter frames;
            ok = frames.Open(channel, writer_error);
            opened = true;
            if (ok) {
                ok = WriteFrames(c.pacing, stop, [&](const std::uint8_t* pixels, std::string& why) {
                    return frames.Write(kWidth, kHeight, pixels, why);
                }, writer_error);
            }
        }
        writer_failed = !ok;
        stop = true;
    });
    while (!opened.load()) std::this_thread::yield();

    {
        testing_support::RecordingHost host;
        SharedTexCapture reader;
        reader.SetChannel(String(channel.c_str()));
        reader.SetRefreshInterval(1);
        // Textures are told apart by the recording host's number, not their address, which a new
        // texture may reuse.
        int shown = 0;
        auto next = std::chrono::steady_clock::now();
        for (; tally.refreshes < refreshes && !stop.load(); ++tally.refreshes) {
            const std::size_t calls_before = host.graphics.calls.size();
            reader.Poll(1.0f / 60.0f);
            for (std::size_t i = calls_before; i < host.graphics.calls.size(); ++i) {
                if (host.graphics.calls[i].rfind("MakeTexture(", 0) == 0) ++tally.attempts;
            }
            // The record of calls is not needed past this poll.
            host.graphics.calls.clear();
            const auto* texture = static_cast<const testing_support::FakeTexture*>(reader.GetTexture());
            if (texture && texture->Id() != shown) {
                ++tally.kept;
                if (Torn(*texture)) ++tally.torn;
            }
            shown = texture ? texture->Id() : 0;
            next += kPeriod;
            std::this_thread::sleep_until(next);
        }
        tally.counts = reader.Counters();
    }
    stop = true;
    writer.join();
    if (writer_failed.load()) {
        error = "the writer failed: " + writer_error;
        return false;
    }
    return true;
}

double PerThousand(std::uint64_t part, std::uint64_t whole) {
    return whole == 0 ? 0.0 : 1000.0 * static_cast<double>(part) / static_cast<double>(whole);
}

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t refreshes = 3000;
    std::vector<std::string> chosen;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--refreshes" && i + 1 < argc) {
            refreshes = std::strtoull(argv[++i], nullptr, 10);
        } else if (argument == "--case" && i + 1 < argc) {
            chosen.emplace_back(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: quillet_tear_count [--refreshes N] [--case NAME]...\ncases:");
            for (const Case& c : kCases) std::fprintf(stderr, " %s", c.name);
            std::fprintf(stderr, "\n");
            return 2;
        }
    }
    if (refreshes == 0) {
        std::fprintf(stderr, "quillet_tear_count: --refreshes takes a whole number above 0\n");
        return 2;
    }
    std::printf("torn pictures, 1920 x 1080 red and blue frames in turn, reader polled 60/s with refreshInterval 1, "
                "%llu refreshes a case\n",
                static_cast<unsigned long long>(refreshes));
    int status = 0;
    for (const Case& c : kCases) {
        if (!chosen.empty() && std::find(chosen.begin(), chosen.end(), c.name) == chosen.end()) continue;
        Tally tally;
        std::string error;
        if (!RunCase(c, refreshes, tally, error)) {
            std::printf("%-17s %s\n", c.name, error.c_str());
            status = 1;
            continue;
        }
        // Every copy made and not kept was thrown away.
        const std::uint64_t thrown_away = tally.attempts - tally.kept;
        std::printf("%-17s torn %6.1f per 1,000 kept (%llu of %llu)   thrown away %6.1f per 1,000 attempts (%llu of "
                    "%llu)   put off %u   shown as they were %u\n",
                    c.name, PerThousand(tally.torn, tally.kept), static_cast<unsigned long long>(tally.torn),
                    static_cast<unsigned long long>(tally.kept), PerThousand(thrown_away, tally.attempts),
                    static_cast<unsigned long long>(thrown_away), static_cast<unsigned long long>(tally.attempts),
                    tally.counts.put_off, tally.counts.shown_as_they_were);
        std::fflush(stdout);
    }
    return status;
}
