// The plug-in's frame reader as a program, for tests of writers in other languages: reads a
// channel's block the way a source does and reports what it would show.
//
// usage: quillet_read_probe CHANNEL PICTURE_FILE [--hold]
// Prints "frame WIDTH HEIGHT" (0 0 without a texture) and writes the picture as the plain path
// shows it, upright, as raw RGBA to PICTURE_FILE. Then prints what the block's header says of its
// writer: "mark whole", "mark writing" or "mark none" (a writer that does not mark, or no frame),
// followed by "written NS" and "captured NS" when the header has those stamps. With --hold it keeps
// the block open and reads again for every line on standard input, until standard input ends.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "contract/block_layout.h"
#include "contract/block_name.h"
#include "contract/header_grammar.h"
#include "contract/writer_mark.h"
#include "platform/peeked_block.h"
#include "reader/shared_tex_capture.h"
#include "tests/support/capturing_log.h"
#include "tests/support/fake_clock.h"
#include "tests/support/recording_host.h"

namespace {

// "mark ..." for the header the block holds now, read beside the reader's own copy.
std::string MarkLine(const std::string& object_name) {
    platform::PeekedBlock block;
    std::string error;
    char header[contract::kHeaderSize];
    if (block.Open(object_name, error) != platform::PeekedBlock::Opened::kYes ||
        !block.ReadAt(header, sizeof header, 0)) {
        return "mark none";
    }
    const contract::WriterMark mark = contract::ReadWriterMark(contract::ParseFrameHeader(header));
    if (mark.kind == contract::WriterKind::kToday) return "mark none";
    std::string line = mark.state == contract::FrameState::kWhole ? "mark whole" : "mark writing";
    if (mark.written_ns) line += " written " + std::to_string(*mark.written_ns);
    if (mark.captured_ns) line += " captured " + std::to_string(*mark.captured_ns);
    return line;
}

bool Report(SharedTexCapture& reader, testing_support::FakeClock& clock, const std::string& picture_path,
            const std::string& object_name) {
    clock.Advance(SharedTexCapture::kRefreshIntervalMs + 1);
    reader.Poll(0.016f);
    const auto* texture = static_cast<testing_support::FakeTexture*>(reader.GetTexture());
    const unsigned width = texture ? texture->Width() : 0;
    const unsigned height = texture ? texture->Height() : 0;
    std::vector<std::uint8_t> upright;
    if (texture) {
        // The block holds the bottom row first; the plain path shows its first row at the bottom.
        const std::size_t row = std::size_t{width} * 4;
        for (unsigned y = height; y-- > 0;) {
            upright.insert(upright.end(), texture->Pixels().begin() + static_cast<std::ptrdiff_t>(y * row),
                           texture->Pixels().begin() + static_cast<std::ptrdiff_t>((y + 1) * row));
        }
    }
    FILE* file = std::fopen(picture_path.c_str(), "wb");
    if (!file) {
        std::fprintf(stderr, "quillet_read_probe: cannot write %s\n", picture_path.c_str());
        return false;
    }
    const bool written = upright.empty() || std::fwrite(upright.data(), 1, upright.size(), file) == upright.size();
    if (std::fclose(file) != 0 || !written) return false;
    std::printf("frame %u %u\n%s\n", width, height, MarkLine(object_name).c_str());
    std::fflush(stdout);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const bool hold = argc == 4 && std::string(argv[3]) == "--hold";
    if (argc != 3 && !hold) {
        std::fprintf(stderr, "usage: quillet_read_probe CHANNEL PICTURE_FILE [--hold]\n");
        return 2;
    }
    testing_support::RecordingHost host;
    testing_support::CapturingLog log;
    testing_support::FakeClock clock;
    SharedTexCapture reader;
    reader.SetChannel(String(argv[1]));
    const std::string object_name = contract::SystemBlockName(argv[1]);
    if (!Report(reader, clock, argv[2], object_name)) return 1;
    for (std::string line; hold && std::getline(std::cin, line);) {
        if (!Report(reader, clock, argv[2], object_name)) return 1;
    }
    for (const testing_support::LogLine& line : log.lines) {
        std::fprintf(stderr, "reader: %s\n", testing_support::Narrow(line.text).c_str());
    }
    return 0;
}
