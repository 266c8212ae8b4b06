/*
 * Reads, through one descriptor, what a program file names to be run with. ReadProgramLinking
 * takes the size from fstat and reads at most the first 256 bytes. It sends a "#!" file to
 * ReadScript and a file with the ELF magic to ReadElf; anything else comes back as kOther with no
 * error. FileBytes checks every range against the fstat size before reading it. Fields decodes
 * integers in the file's byte order, at the offsets that Layout gives for the 32- or 64-bit class.
 * ReadElf goes from the program headers to the interpreter and the dynamic entries, then through a
 * loaded segment to the string table that holds the names.
 */
#include "platform/posix/program_linking.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/posix/system_call.h"

namespace platform::posix {
namespace {

// What the kernel reads of a script's first line.
constexpr std::size_t kScriptLineBytes = 256;
// Bounds that no real program comes near; beyond them a file is taken as malformed.
constexpr std::uint64_t kMostProgramHeaders = 4096;
// 1 << 20 is 1 MiB and 16 << 20 is 16 MiB; these caps keep a huge size field in a file from
// causing a huge allocation.
constexpr std::uint64_t kMostDynamicBytes = 1 << 20;
constexpr std::uint64_t kMostStringTableBytes = 16 << 20;
constexpr std::uint64_t kMostInterpreterBytes = 4096;

// The standard ELF p_type values PT_LOAD, PT_DYNAMIC and PT_INTERP.
constexpr std::uint32_t kLoad = 1, kDynamic = 2, kInterpreter = 3;
// The standard ELF d_tag values DT_NULL, DT_NEEDED, DT_STRTAB, DT_STRSZ, DT_RPATH and DT_RUNPATH.
constexpr std::uint64_t kNull = 0, kNeeded = 1, kStringTable = 5, kStringTableSize = 10,
                        kRPath = 15, kRunPath = 29;

// Reads whole ranges of one file, each checked against its size first.
class FileBytes {
  public:
    // Does not own the descriptor. The size is fixed when the object is made, so a file that grows
    // later is still read only up to this size.
    FileBytes(int descriptor, std::uint64_t size) : descriptor_(descriptor), size_(size) {}

    std::uint64_t Size() const { return size_; }
    // Compares against size_ - offset rather than adding offset + length, so a huge offset or
    // length cannot wrap around; offset <= size_ is tested first so the subtraction itself cannot
    // wrap. Example: with size 100, offset 90 and length 20, the test is 20 <= 10, which is false.
    bool Holds(std::uint64_t offset, std::uint64_t length) const {
        return offset <= size_ && length <= size_ - offset;
    }
    // Loops on pread because a read may return fewer bytes than asked for. A read that returns 0
    // means the file is now shorter than the fstat size said, so it counts as failure, as does an
    // error.
    bool Read(std::uint64_t offset, std::uint64_t length, std::string& bytes) const {
        if (!Holds(offset, length)) return false;
        bytes.assign(static_cast<std::size_t>(length), '\0');
        std::size_t done = 0;
        while (done < bytes.size()) {
            const auto got = RetryOnInterrupt([&] {
                return ::pread(descriptor_, bytes.data() + done, bytes.size() - done,
                               static_cast<off_t>(offset + done));
            });
            if (got.Failed() || got.value == 0) return false;
            done += static_cast<std::size_t>(got.value);
        }
        return true;
    }

  private:
    int descriptor_;
    std::uint64_t size_;
};

// Fields of a header or entry in the file's byte order.
class Fields {
  public:
    Fields(const std::string& bytes, bool big_endian) : bytes_(bytes), big_endian_(big_endian) {}
    // Builds the value most significant byte first; for little-endian data it walks the bytes
    // backward. Example: bytes 01 02 with width 2, little-endian, give 0x0201. The caller must
    // make sure offset + width lies inside the bytes.
    std::uint64_t At(std::size_t offset, std::size_t width) const {
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < width; ++i) {
            const auto byte =
                static_cast<unsigned char>(bytes_[offset + (big_endian_ ? i : width - 1 - i)]);
            value = value << 8 | byte;
        }
        return value;
    }

  private:
    // A reference: the string passed in must outlive this object.
    const std::string& bytes_;
    bool big_endian_;
};

// Where the fields lie, by class.
struct Layout {
    // phoff, phentsize and phnum are the offsets of e_phoff, e_phentsize and e_phnum in the file
    // header. phdr_size is the size of one program header entry, p_offset, p_vaddr and p_filesz
    // are offsets within that entry, and word is the width of an address.
    std::size_t header_size, phoff, phoff_width, phentsize, phnum;
    std::size_t phdr_size, p_offset, p_vaddr, p_filesz, word;
};
// Chosen by e_ident class: 1 gives kElf32, and 2 gives kElf64.
constexpr Layout kElf32{52, 28, 4, 42, 44, 32, 4, 8, 16, 4};
constexpr Layout kElf64{64, 32, 8, 54, 56, 56, 8, 16, 32, 8};

// address is where the segment is loaded in memory; size is p_filesz, the number of bytes it takes
// up in the file.
struct Segment {
    std::uint32_t type;
    std::uint64_t offset, address, size;
};

// Takes the result by value, so whatever was already filled in (form, names) is returned together
// with the error.
ProgramLinking Malformed(ProgramLinking linking, const std::string& why) {
    linking.error = "is not a well-formed ELF file: " + why;
    return linking;
}

// Keeps empty parts: "a::b" gives "a", "", "b", and empty text gives one empty part.
std::vector<std::string> SplitAtColons(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t begin = 0;
    for (;;) {
        const std::size_t end = text.find(':', begin);
        parts.push_back(
            text.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
        if (end == std::string::npos) return parts;
        begin = end + 1;
    }
}

// ident must hold at least 16 bytes; ReadProgramLinking makes sure of this. ident[4] is the class
// and ident[5] is the byte order.
ProgramLinking ReadElf(const FileBytes& file, const std::string& ident) {
    ProgramLinking linking;
    linking.form = ProgramForm::kElf;
    if (ident[4] != 1 && ident[4] != 2) return Malformed(linking, "unknown class");
    if (ident[5] != 1 && ident[5] != 2) return Malformed(linking, "unknown byte order");
    const Layout& layout = ident[4] == 1 ? kElf32 : kElf64;
    const bool big_endian = ident[5] == 2;
    std::string header;
    // The file header is 52 or 64 bytes long; a file shorter than that is refused here.
    if (!file.Read(0, layout.header_size, header))
        return Malformed(linking, "the header is cut short");
    const Fields head(header, big_endian);
    const std::uint64_t phoff = head.At(layout.phoff, layout.phoff_width);
    const std::uint64_t phentsize = head.At(layout.phentsize, 2);
    const std::uint64_t phnum = head.At(layout.phnum, 2);
    // phentsize is at most 65535 and phnum at most 4096, so phentsize * phnum stays below 2^28 and
    // cannot overflow.
    if (phnum > kMostProgramHeaders) return Malformed(linking, "too many program headers");
    // An entry may be larger than the fields read from it, since the extra bytes are skipped by
    // stepping phentsize, but it may not be smaller. Both checks are skipped when there are no
    // headers, because phoff is then never used.
    if (phnum > 0 && phentsize < layout.phdr_size)
        return Malformed(linking, "program headers smaller than their fields");
    if (phnum > 0 && !file.Holds(phoff, phentsize * phnum))
        return Malformed(linking, "the program headers lie past the end of the file");

    std::vector<Segment> segments;
    for (std::uint64_t i = 0; i < phnum; ++i) {
        std::string entry;
        // Reads only phdr_size bytes of each entry, stepping by phentsize; the table as a whole
        // was already checked against the file size.
        if (!file.Read(phoff + i * phentsize, layout.phdr_size, entry))
            return Malformed(linking, "a program header cannot be read");
        const Fields field(entry, big_endian);
        // p_type is 4 bytes at offset 0 in both classes.
        segments.push_back(
            {static_cast<std::uint32_t>(field.At(0, 4)), field.At(layout.p_offset, layout.word),
             field.At(layout.p_vaddr, layout.word), field.At(layout.p_filesz, layout.word)});
    }
    const Segment* dynamic = nullptr;
    for (const Segment& segment : segments) {
        // Only the first PT_DYNAMIC is used. Every PT_INTERP is read and checked, so the last one
        // found is the one kept, and any bad one fails the whole file.
        if (segment.type == kDynamic && !dynamic) dynamic = &segment;
        if (segment.type != kInterpreter) continue;
        std::string text;
        // A size of 0 or more than 4096 is refused before anything is read. The name must end in a
        // NUL inside the segment and must not be empty.
        if (segment.size == 0 || segment.size > kMostInterpreterBytes ||
            !file.Read(segment.offset, segment.size, text))
            return Malformed(linking, "the interpreter's name lies outside the file");
        const std::size_t end = text.find('\0');
        if (end == std::string::npos || end == 0)
            return Malformed(linking, "the interpreter's name is not ended");
        linking.elf_interpreter = text.substr(0, end);
    }
    if (!dynamic) return linking;  // linked statically: nothing to load

    std::string entries;
    // Reads the dynamic segment from its file offset and file size, capped at 1 MiB.
    if (dynamic->size > kMostDynamicBytes || !file.Read(dynamic->offset, dynamic->size, entries))
        return Malformed(linking, "the dynamic section lies past the end of the file");
    const Fields entry(entries, big_endian);
    std::uint64_t string_address = 0, string_size = 0;
    bool has_strings = false, has_rpath = false;
    std::vector<std::uint64_t> needed;
    std::uint64_t run_path = 0, rpath = 0;
    // Each entry is a tag word followed by a value word, 8 bytes in all for 32-bit and 16 for
    // 64-bit. A partial entry at the end is ignored, and DT_NULL ends the list early. Every
    // DT_NEEDED is kept in order; for the other tags, the last one found wins.
    for (std::size_t at = 0; at + 2 * layout.word <= entries.size(); at += 2 * layout.word) {
        const std::uint64_t tag = entry.At(at, layout.word);
        const std::uint64_t value = entry.At(at + layout.word, layout.word);
        if (tag == kNull) break;
        if (tag == kNeeded) needed.push_back(value);
        // The comma operator sets both variables in one statement.
        if (tag == kStringTable) has_strings = true, string_address = value;
        if (tag == kStringTableSize) string_size = value;
        if (tag == kRunPath) linking.has_run_path = true, run_path = value;
        if (tag == kRPath) has_rpath = true, rpath = value;
    }
    // When nothing names a string, there is no need for a table: a file with dynamic entries but
    // no names is fine.
    if (needed.empty() && !linking.has_run_path && !has_rpath) return linking;
    if (!has_strings) return Malformed(linking, "names without a string table");
    // Without DT_STRSZ, string_size stays 0; the table is then empty and every name falls outside
    // it.
    if (string_size > kMostStringTableBytes)
        return Malformed(linking, "the string table is too large");
    // The table is named by its address once loaded; a loaded segment maps it back to the file.
    std::uint64_t string_offset = 0;
    bool mapped = false;
    // DT_STRTAB gives a memory address, so the first PT_LOAD that covers it is used to find its
    // file offset. The tests run in an order that keeps unsigned subtraction from wrapping.
    // Example: a segment at address 0x400000 with offset 0 and file size 0x2000, and a table at
    // 0x400800 of size 0x100, give a file offset of 0x800.
    for (const Segment& segment : segments) {
        if (segment.type == kLoad && string_address >= segment.address &&
            string_address - segment.address <= segment.size &&
            string_size <= segment.size - (string_address - segment.address)) {
            string_offset = segment.offset + (string_address - segment.address);
            mapped = true;
            break;
        }
    }
    std::string strings;
    if (!mapped || !file.Read(string_offset, string_size, strings))
        return Malformed(linking, "the string table lies outside the file");
    bool in_range = true;
    // A name's offset must lie inside the table, and a NUL must follow it there. Otherwise the
    // name is empty and in_range is cleared, so all names are still gathered before the one test
    // below. Example: for the table "\0libc.so.6\0", offset 1 gives "libc.so.6", and offset 11 is
    // out of range.
    const auto name = [&](std::uint64_t offset) {
        const std::size_t end =
            offset < strings.size() ? strings.find('\0', offset) : std::string::npos;
        if (end == std::string::npos) {
            in_range = false;
            return std::string();
        }
        return strings.substr(offset, end - offset);
    };
    for (std::uint64_t offset : needed) linking.needed.push_back(name(offset));
    if (linking.has_run_path) {
        linking.search_path = SplitAtColons(name(run_path));
    } else if (has_rpath) {
        linking.search_path = SplitAtColons(name(rpath));
    }
    // The result returned with the error still carries the names that were read.
    if (!in_range) return Malformed(linking, "a name lies outside the string table");
    return linking;
}

// start begins with "#!". The line runs up to the first newline, or to the end of the bytes read.
// The interpreter is the first run of non-blank characters. The argument is what remains, trimmed
// at both ends but keeping its inner blanks. Example: "#! /usr/bin/env  -S python3 -u \n" gives
// "/usr/bin/env" and "-S python3 -u".
ProgramLinking ReadScript(const std::string& start) {
    ProgramLinking linking;
    linking.form = ProgramForm::kScript;
    const std::string line = start.substr(
        2, start.find('\n') == std::string::npos ? std::string::npos : start.find('\n') - 2);
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    std::size_t at = 0;
    while (at < line.size() && blank(line[at])) ++at;
    const std::size_t name_start = at;
    while (at < line.size() && !blank(line[at])) ++at;
    linking.script_interpreter = line.substr(name_start, at - name_start);
    while (at < line.size() && blank(line[at])) ++at;
    std::size_t end = line.size();
    while (end > at && blank(line[end - 1])) --end;
    linking.script_argument = line.substr(at, end - at);
    // When both tests hold, the length error replaces the missing-interpreter one.
    if (linking.script_interpreter.empty())
        linking.error = "names no interpreter on its first line";
    // start holds at most 256 bytes, so a full buffer with no newline means the first line reaches
    // the point where the kernel stops reading.
    if (start.find('\n') == std::string::npos && start.size() == kScriptLineBytes)
        linking.error = "has a first line longer than the system reads";
    return linking;
}

}  // namespace

// An fstat failure is reported with strerror's text; nothing is read in that case.
ProgramLinking ReadProgramLinking(int descriptor) {
    ProgramLinking linking;
    struct stat status {};
    if (const auto looked = RetryOnInterrupt([&] { return ::fstat(descriptor, &status); });
        looked.Failed()) {
        linking.error = std::string("cannot be examined: ") + std::strerror(looked.error);
        return linking;
    }
    // This size bounds every later read of the file.
    const FileBytes file(descriptor, static_cast<std::uint64_t>(status.st_size));
    std::string start;
    // An empty file reads zero bytes and succeeds; it then matches neither form and comes back as
    // kOther with no error.
    if (!file.Read(0, std::min<std::uint64_t>(file.Size(), kScriptLineBytes), start)) {
        linking.error = "cannot be read";
        return linking;
    }
    // compare on a string shorter than the prefix returns nonzero, so a one-byte file is never
    // taken for a script.
    if (start.compare(0, 2, "#!") == 0) return ReadScript(start);
    // The magic is split into two literals because "\x7fELF" written as one would run E and F into
    // the hex escape.
    if (start.compare(0, 4,
                      "\x7f"
                      "ELF") != 0)
        return linking;
    // e_ident takes up 16 bytes, and ReadElf reads its class and byte order from it.
    if (start.size() < 16) {
        linking.form = ProgramForm::kElf;
        return Malformed(linking, "the header is cut short");
    }
    return ReadElf(file, start);
}

}  // namespace platform::posix
