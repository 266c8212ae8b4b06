// quillet-inspect: shows what a live frame block holds and what a reader would make of it.
//
// `--help` tells the options. The block is only read (with pread, so a writer shrinking it cannot
// crash this tool), and never created: an inspector that made blocks would leave them behind.
#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <ctime>
#include <iostream>

#include "apps/common/clock_text.h"
#include "apps/common/block_listing.h"
#include "apps/common/block_peek.h"
#include "apps/common/command_line.h"
#include "apps/common/png_file.h"
#include "apps/common/escaped_text.h"
#include "apps/common/stamp_age.h"
#include "apps/common/stop_request.h"
#include "contract/block_layout.h"
#include "contract/block_name.h"
#include "contract/frame_adoption.h"
#include "contract/header_grammar.h"
#include "contract/writer_mark.h"
#include "platform/shared_objects.h"
#include "platform/stamp_clock.h"

namespace {

std::string Escaped(std::string_view text) { return apps::EscapedText(text); }

std::string OwnerName(std::uint32_t uid) {
    if (const passwd* entry = ::getpwuid(uid)) return entry->pw_name;
    return std::to_string(uid);
}

std::string OwnerName(const std::optional<platform::ObjectOwner>& owner) { return owner ? OwnerName(owner->uid) : "?"; }

void PrintHeader(const contract::FrameHeader& header) {
    std::printf("header:   \"%s\"\n", Escaped(header.text).c_str());
    std::printf("status:   %s\n", contract::DescribeHeaderStatus(header.status));
    std::printf("fields:   %d%s\n", header.fields.count, header.fields.too_many ? " (and more)" : "");
    for (int i = 0; i < header.fields.count; ++i) {
        std::printf("  [%2d] \"%s\"\n", i, Escaped(header.fields.fields[static_cast<std::size_t>(i)]).c_str());
    }
}

// How old a stamp is now, "3.2 ms" and the word after; or "stamp unusable" for a stamp ahead of
// this process's clock or more than 10 s behind it.
std::string StampAgeText(std::int64_t stamp_ns, const char* after) {
    const std::optional<std::int64_t> age = apps::StampAge(stamp_ns, platform::StampClockNow());
    if (!age) return "stamp unusable";
    char text[48];
    std::snprintf(text, sizeof text, "%.1f ms %s", static_cast<double>(*age) / 1e6, after);
    return text;
}

// Whether the writer marks frames while it writes them, the state of this one, and how old its
// stamps are.
void PrintWriter(const contract::FrameHeader& header) {
    if (header.status != contract::HeaderStatus::kComplete) return;
    const contract::WriterMark mark = contract::ReadWriterMark(header);
    if (mark.kind == contract::WriterKind::kToday) {
        std::printf("writer:   does not mark frames\n");
        return;
    }
    std::string line = mark.state == contract::FrameState::kWhole ? "marks frames; whole" : "marks frames; being written";
    if (mark.written_ns) line += "; written " + StampAgeText(*mark.written_ns, "ago");
    if (mark.captured_ns) line += "; captured " + StampAgeText(*mark.captured_ns, "ago");
    std::printf("writer:   %s\n", line.c_str());
}

// What the reader takes from a header of a block it uses, as a reader holding another sequence.
void PrintAdoption(const contract::FrameHeader& header) {
    const contract::AdoptedFrame frame = contract::AdoptFrame(header, std::nullopt);
    if (frame.adoption == contract::Adoption::kNothing) {
        std::printf("reader:   adopts nothing from this header\n");
        return;
    }
    if (frame.adoption == contract::Adoption::kNewFrameNoSize) {
        std::printf("reader:   sequence %d; width or height outside the 32-bit range, no texture\n", header.sequence);
        return;
    }
    std::printf("reader:   sequence %d, width %d, height %d: %s\n", header.sequence, frame.width, frame.height,
                frame.shown ? "makes a texture at its next refresh"
                            : "no texture, the frame is empty or does not fit the block");
    if (contract::AdoptFrame(header, contract::kFreshReaderSequence).adoption == contract::Adoption::kSameFrame) {
        std::printf("          (a fresh reader holds -1 and would not adopt this header)\n");
    }
}

// Saves a whole frame when the writer lets one be taken within a few tries; otherwise the last
// copy, and says it may be torn.
int SavePng(const apps::BlockPeek& block, const std::string& path) {
    apps::FrameCopyOptions options;
    char buffer[contract::kHeaderSize];
    contract::FrameHeader header;
    apps::FrameCopy copy = apps::CopyWholeFrame(block, options, buffer, header);
    switch (copy.result) {
        case apps::FrameCopy::Result::kNoFrame:
            std::fprintf(stderr, "quillet-inspect: the header names no frame that fits the block\n");
            return 1;
        case apps::FrameCopy::Result::kUnreadable:
            std::fprintf(stderr, "quillet-inspect: cannot read the pixels (the block may have shrunk)\n");
            return 1;
        case apps::FrameCopy::Result::kMaybeTorn:
            std::fprintf(stderr,
                         "quillet-inspect: no whole frame in %d tries (the writer was always writing); the picture "
                         "saved may be torn\n",
                         copy.tries);
            break;
        case apps::FrameCopy::Result::kWhole: break;
    }
    apps::RgbaImage image;
    image.width = static_cast<unsigned>(copy.width);
    image.height = static_cast<unsigned>(copy.height);
    // Frames are written bottom row first; the picture is saved upright, as the plain path shows it.
    image.pixels = apps::ReversedRows(copy.pixels.data(), image.width, image.height);
    std::string error;
    if (!apps::WritePng(path, image, error)) {
        std::fprintf(stderr, "quillet-inspect: %s\n", error.c_str());
        return 1;
    }
    std::printf("saved:    %s (%u x %u, sequence %d)\n", path.c_str(), image.width, image.height, header.sequence);
    return 0;
}

// Once a second: the last header and the frames written since the line before. Waits for a
// channel that is not there yet, or that a reader cannot use yet, and for one that is made anew;
// what it waits for is told once, and again only when it changes.
int Watch(const std::string& object_name) {
    const std::atomic<bool>& stop = apps::StopRequestedOnSignal();
    using Clock = std::chrono::steady_clock;
    apps::BlockPeek block;
    std::string waiting_for;
    bool have_previous = false;
    std::int32_t previous_sequence = 0;
    auto previous_time = Clock::now();
    auto next_line = Clock::now();
    const auto wait = [&](const std::string& reason) {
        if (reason != waiting_for) {
            std::printf("%s  waiting for %s (%s)\n", apps::ClockText().c_str(), object_name.c_str(), reason.c_str());
            std::fflush(stdout);
            waiting_for = reason;
        }
        next_line = Clock::now() + std::chrono::milliseconds(200);
    };
    while (!stop.load()) {
        std::this_thread::sleep_until(next_line);
        if (stop.load()) break;
        next_line += std::chrono::seconds(1);
        if (!block.IsOpen() || !block.StillNamed()) {
            have_previous = false;
            std::string error;
            if (block.Open(object_name, error) != apps::BlockPeek::Opened::kYes) {
                wait(error);
                continue;
            }
        }
        const apps::ReaderVerdict verdict = block.JudgeAsReader();
        if (!verdict.usable) {
            wait(verdict.reason);
            continue;
        }
        waiting_for.clear();
        char buffer[contract::kHeaderSize];
        contract::FrameHeader header;
        const auto now = Clock::now();
        if (!block.ReadHeader(buffer, header) || header.status != contract::HeaderStatus::kComplete) {
            std::printf("%s  no complete header (%s)\n", apps::ClockText().c_str(),
                        contract::DescribeHeaderStatus(header.status));
            std::fflush(stdout);
            continue;
        }
        std::string rate = "-";
        if (have_previous) {
            const double seconds = std::chrono::duration<double>(now - previous_time).count();
            const std::int64_t frames_written = std::int64_t{header.sequence} - previous_sequence;
            char text[32];
            std::snprintf(text, sizeof text, "%.1f", frames_written >= 0 ? static_cast<double>(frames_written) / seconds : 0.0);
            rate = text;
        }
        const contract::WriterMark mark = contract::ReadWriterMark(header);
        std::string writer = "does not mark frames";
        if (mark.kind == contract::WriterKind::kMarking) {
            writer = "marks frames";
            if (mark.written_ns) {
                const std::string age = StampAgeText(*mark.written_ns, "old");
                writer += "  last " + (age.rfind("stamp", 0) == 0 ? age : "stamp " + age);
            }
        }
        std::printf("%s  sequence %d  %d x %d  %s frames/s  %s\n", apps::ClockText().c_str(), header.sequence,
                    header.width.value_or(0), header.height.value_or(0), rate.c_str(), writer.c_str());
        std::fflush(stdout);
        have_previous = true;
        previous_sequence = header.sequence;
        previous_time = now;
    }
    return apps::kExitOk;
}

// What a block's header says now, and which object it was read from. One block is open at a time
// and closed on return, so no number of names holds descriptors.
struct SequenceSample {
    std::optional<platform::ObjectIdentity> identity;
    std::optional<std::int32_t> sequence;
};

SequenceSample SampleSequence(const std::string& object_name) {
    apps::BlockPeek peek;
    std::string ignored;
    if (peek.Open(object_name, ignored) != apps::BlockPeek::Opened::kYes) return {};
    SequenceSample sample{peek.Identity(), std::nullopt};
    char buffer[contract::kHeaderSize];
    contract::FrameHeader header;
    if (peek.ReadHeader(buffer, header) && header.status == contract::HeaderStatus::kComplete) {
        sample.sequence = header.sequence;
    }
    return sample;
}

// Every live block: channel, size, owner, last sequence and the rate over half a second. Size and
// owner come from the name. Headers are read from this user's blocks only: another user's names
// are never opened, and past the first few they are counted in one line, so that a flood of them
// cannot hide this user's rows nor make the list long or slow.
int List() {
    const auto own_uid = static_cast<std::uint32_t>(::geteuid());
    const apps::BlockListing listing = apps::ListBlocks(own_uid);
    const std::vector<apps::ListedName> shown = listing.Shown();
    if (shown.empty()) {
        std::printf("no live frame blocks\n");
        return apps::kExitOk;
    }
    const auto read_header = [&](const apps::ListedName& name) {
        return name.facts.uid == own_uid && name.facts.regular;
    };
    std::vector<SequenceSample> before(shown.size());
    bool sampled = false;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        if (!read_header(shown[i])) continue;
        before[i] = SampleSequence(shown[i].object_name);
        sampled = true;
    }
    constexpr double kSampleSeconds = 0.5;
    if (sampled) std::this_thread::sleep_for(std::chrono::duration<double>(kSampleSeconds));
    std::printf("%-44s %10s %-10s %10s %9s\n", "CHANNEL", "SIZE", "OWNER", "SEQUENCE", "FRAMES/S");
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const SequenceSample now = read_header(shown[i]) ? SampleSequence(shown[i].object_name) : SequenceSample{};
        std::string rate = "-";
        if (before[i].sequence && now.sequence && before[i].identity && before[i].identity == now.identity &&
            *now.sequence >= *before[i].sequence) {
            char text[32];
            std::snprintf(text, sizeof text, "%.1f",
                          (static_cast<double>(*now.sequence) - *before[i].sequence) / kSampleSeconds);
            rate = text;
        }
        std::printf("%-44s %10s %-10s %10s %9s\n", Escaped(shown[i].channel).c_str(),
                    std::to_string(shown[i].facts.size).c_str(), OwnerName(shown[i].facts.uid).c_str(),
                    now.sequence ? std::to_string(*now.sequence).c_str() : "-", rate.c_str());
    }
    if (const std::string left_out = listing.LeftOutLine([](std::uint32_t uid) { return OwnerName(uid); });
        !left_out.empty()) {
        std::printf("%s\n", left_out.c_str());
    }
    return apps::kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    std::string channel, png_path;
    bool watch = false, list = false;
    CLI::App app(
        "Shows what a live frame block holds and what a reader would make of it. The block is only read,\n"
        "never created; what stands at its name is opened without waiting and only when it is a\n"
        "shared-memory object.",
        "quillet-inspect");
    apps::AddCommonOptions(app);
    app.add_option("CHANNEL", channel, "The channel (the scene key, e.g. {0123ABCD-...})");
    app.add_option("--png", png_path, "Save the frame, upright, as a PNG file")->type_name("FILE")->default_str("none");
    app.add_flag("--watch", watch,
                 "Print the sequence, size and rate once a second until interrupted; waits for a channel not there yet");
    app.add_flag("--list", list, "List the live blocks: channel, size, owner, last sequence and rate");
    app.footer(
        "Exit status: 0 shown; 1 the channel has no block, a reader run by this user cannot use it, or its frame\n"
        "could not be saved; 2 bad command line.");
    if (const auto status = apps::ParseCommandLine(app, argc, argv, std::cout, std::cerr)) return *status;
    if (list) return List();
    if (channel.empty()) {
        std::cerr << "quillet-inspect: CHANNEL is required (or --list)\nRun quillet-inspect --help for the options.\n";
        return apps::kExitBadInput;
    }
    const std::string name = contract::SystemBlockName(channel);
    if (watch && png_path.empty()) return Watch(name);
    std::printf("block:    %s\n", name.c_str());
    apps::BlockPeek block;
    std::string error;
    if (block.Open(name, error) != apps::BlockPeek::Opened::kYes) {
        // Another user's block this user may not open: what its name tells, and the reader's words.
        if (const auto facts = platform::LookAtSharedObject(name); facts && facts->regular && facts->uid != ::geteuid()) {
            std::printf("size:     %llu bytes\nowner:    %s\nmode:     %04o\n",
                        static_cast<unsigned long long>(facts->size), OwnerName(facts->uid).c_str(), facts->mode);
            std::printf("header:   not readable by this user\n");
            std::printf("reader:   refuses the block: %s\n", error.c_str());
            return watch ? Watch(name) : apps::kExitNotDone;
        }
        std::fprintf(stderr, "quillet-inspect: cannot open %s: %s\n", name.c_str(), error.c_str());
        if (const std::string similar = apps::SimilarLiveChannel(channel); !similar.empty()) {
            std::fprintf(stderr, "quillet-inspect: a live channel differs only in braces or letter case: %s\n",
                         similar.c_str());
        }
        return apps::kExitNotDone;
    }
    const std::size_t size = block.Size();
    std::printf("size:     %zu bytes\n", size);
    const std::optional<platform::ObjectOwner> owner = block.Owner();
    std::printf("owner:    %s\nmode:     %04o\n", OwnerName(owner).c_str(), owner ? owner->mode : 0u);
    // The reader's own rule, for a reader run by this user: what it refuses shows nothing.
    const apps::ReaderVerdict verdict = block.JudgeAsReader();
    char buffer[contract::kHeaderSize];
    contract::FrameHeader header;
    const bool has_header = block.ReadHeader(buffer, header);
    if (has_header) {
        PrintHeader(header);
        PrintWriter(header);
    } else {
        std::printf("header:   none (the block is %zu bytes, shorter than a header)\n", size);
    }
    if (!verdict.usable) {
        std::printf("reader:   %s: %s\n", verdict.not_ready ? "cannot use the block yet" : "refuses the block",
                    verdict.reason.c_str());
        return watch ? Watch(name) : apps::kExitNotDone;
    }
    PrintAdoption(header);
    if (!png_path.empty()) {
        if (const int result = SavePng(block, png_path); result != 0) return result;
    }
    return watch ? Watch(name) : apps::kExitOk;
}
