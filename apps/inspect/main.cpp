// quillet-inspect: shows what a live frame block holds and what a reader would make of it.
//
// usage: quillet-inspect CHANNEL [--png FILE] [--watch]
// The block is only read (with pread, so a writer shrinking it cannot crash this tool), and never
// created: an inspector that made blocks would leave them behind.
#include <fcntl.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "apps/common/png_file.h"
#include "apps/common/stop_request.h"
#include "frames/block_format.h"
#include "frames/header_fields.h"
#include "platform/posix/file_descriptor.h"
#include "platform/posix/system_call.h"

namespace {

using platform::posix::FileDescriptor;
using platform::posix::RetryOnInterrupt;

std::string Escaped(std::string_view text) {
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '\\') {
            out += "\\\\";
        } else if (byte < 0x20 || byte >= 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", byte);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

bool ReadAt(int fd, void* buffer, std::size_t length, std::size_t offset) {
    auto* bytes = static_cast<char*>(buffer);
    while (length > 0) {
        const ssize_t got = RetryOnInterrupt([&] { return ::pread(fd, bytes, length, static_cast<off_t>(offset)); });
        if (got <= 0) return false;
        bytes += got;
        length -= static_cast<std::size_t>(got);
        offset += static_cast<std::size_t>(got);
    }
    return true;
}

std::string OwnerName(uid_t uid) {
    if (const passwd* entry = ::getpwuid(uid)) return entry->pw_name;
    return std::to_string(uid);
}

void PrintHeader(const frames::FrameHeader& header, std::size_t block_size) {
    std::printf("header:   \"%s\"\n", Escaped(header.text).c_str());
    std::printf("status:   %s\n", frames::DescribeHeaderStatus(header.status));
    std::printf("fields:   %d%s\n", header.fields.count, header.fields.too_many ? " (and more)" : "");
    for (int i = 0; i < header.fields.count; ++i) {
        std::printf("  [%2d] \"%s\"\n", i, Escaped(header.fields.fields[static_cast<std::size_t>(i)]).c_str());
    }
    if (header.status != frames::HeaderStatus::kComplete) {
        std::printf("reader:   adopts nothing from this header\n");
        return;
    }
    if (!header.width || !header.height) {
        std::printf("reader:   sequence %d; width or height outside the 32-bit range, no texture\n",
                    header.sequence);
        return;
    }
    const bool fits = frames::FrameFitsBlock(*header.width, *header.height);
    std::printf("reader:   sequence %d, width %d, height %d: %s\n", header.sequence, *header.width, *header.height,
                block_size < frames::kBlockSize ? "no texture, the block is too small to map"
                : fits                          ? "makes a texture at its next refresh"
                                                : "no texture, the frame is empty or does not fit the block");
    if (header.sequence == -1) std::printf("          (a fresh reader holds -1 and would not adopt this header)\n");
}

int SavePng(int fd, const frames::FrameHeader& header, const std::string& path) {
    if (header.status != frames::HeaderStatus::kComplete || !header.width || !header.height ||
        !frames::FrameFitsBlock(*header.width, *header.height)) {
        std::fprintf(stderr, "quillet-inspect: the header names no frame that fits the block\n");
        return 1;
    }
    apps::RgbaImage image;
    image.width = static_cast<unsigned>(*header.width);
    image.height = static_cast<unsigned>(*header.height);
    std::vector<std::uint8_t> rows(std::size_t{image.width} * image.height * 4);
    if (!ReadAt(fd, rows.data(), rows.size(), frames::kPixelOffset)) {
        std::fprintf(stderr, "quillet-inspect: cannot read the pixels (the block may have shrunk)\n");
        return 1;
    }
    // Frames are written bottom row first; the picture is saved upright, as the plain path shows it.
    image.pixels = apps::ReversedRows(rows.data(), image.width, image.height);
    std::string error;
    if (!apps::WritePng(path, image, error)) {
        std::fprintf(stderr, "quillet-inspect: %s\n", error.c_str());
        return 1;
    }
    std::printf("saved:    %s (%u x %u)\n", path.c_str(), image.width, image.height);
    return 0;
}

int Watch(int fd) {
    const std::atomic<bool>& stop = apps::StopRequestedOnSignal();
    using Clock = std::chrono::steady_clock;
    std::int32_t last = -1;
    bool seen = false;
    std::vector<Clock::time_point> recent;
    while (!stop.load()) {
        char buffer[frames::kHeaderSize] = {};
        if (ReadAt(fd, buffer, sizeof buffer, 0)) {
            const frames::FrameHeader header = frames::ParseFrameHeader(buffer);
            if (header.status == frames::HeaderStatus::kComplete && (!seen || header.sequence != last)) {
                const auto now = Clock::now();
                recent.push_back(now);
                while (!recent.empty() && now - recent.front() > std::chrono::seconds(1)) recent.erase(recent.begin());
                std::printf("sequence %d  %d x %d  %zu frames/s\n", header.sequence, header.width.value_or(0),
                            header.height.value_or(0), recent.size());
                std::fflush(stdout);
                last = header.sequence;
                seen = true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string channel, png_path;
    bool watch = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--png" && i + 1 < argc) {
            png_path = argv[++i];
        } else if (argument == "--watch") {
            watch = true;
        } else if (channel.empty() && argument.rfind("--", 0) != 0) {
            channel = argument;
        } else {
            std::fprintf(stderr, "usage: quillet-inspect CHANNEL [--png FILE] [--watch]\n");
            return 2;
        }
    }
    if (channel.empty()) {
        std::fprintf(stderr, "usage: quillet-inspect CHANNEL [--png FILE] [--watch]\n");
        return 2;
    }
    const std::string name = frames::BlockObjectName(String(channel.c_str()));
    std::printf("block:    %s\n", name.c_str());
    const FileDescriptor fd(RetryOnInterrupt([&] { return ::shm_open(name.c_str(), O_RDONLY | O_CLOEXEC, 0); }));
    if (!fd.IsValid()) {
        std::fprintf(stderr, "quillet-inspect: cannot open %s: %s\n", name.c_str(), std::strerror(errno));
        return 1;
    }
    struct stat status {};
    ::fstat(fd.Get(), &status);
    const auto size = static_cast<std::size_t>(status.st_size);
    std::printf("size:     %zu bytes%s\n", size, size < frames::kBlockSize ? " (too small for a reader to map)" : "");
    std::printf("owner:    %s\nmode:     %04o\n", OwnerName(status.st_uid).c_str(), status.st_mode & 07777);
    char buffer[frames::kHeaderSize] = {};
    if (!ReadAt(fd.Get(), buffer, std::min(size, sizeof buffer), 0)) {
        std::printf("header:   none (the block is empty)\n");
        return watch ? Watch(fd.Get()) : 0;
    }
    const frames::FrameHeader header = frames::ParseFrameHeader(buffer);
    PrintHeader(header, size);
    if (!png_path.empty()) {
        if (const int result = SavePng(fd.Get(), header, png_path); result != 0) return result;
    }
    return watch ? Watch(fd.Get()) : 0;
}
