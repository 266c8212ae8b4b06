#pragma once
// What a program file names to be run with: an ELF file's interpreter, the libraries it needs and
// where it asks the loader to look for them; a script's interpreter line. Read from a descriptor,
// every offset and length checked against the file's size, so a malformed file is an error, never a
// read outside it.

#include <string>
#include <vector>

namespace platform::posix {

enum class ProgramForm { kElf, kScript, kOther };

struct ProgramLinking {
    ProgramForm form = ProgramForm::kOther;
    std::string
        error;  // after "the file NAME ": why it could not be read as its form says; or empty
    // ELF files.
    std::string elf_interpreter;           // PT_INTERP, the loader the kernel starts; may be empty
    std::vector<std::string> needed;       // DT_NEEDED, in order
    bool has_run_path = false;             // a DT_RUNPATH entry, which makes DT_RPATH ignored
    std::vector<std::string> search_path;  // DT_RUNPATH, or else DT_RPATH, split at ':'
    // Scripts ("#!" line).
    std::string script_interpreter;  // as written, not looked up
    std::string script_argument;     // the rest of the line, trimmed; the kernel passes it as one
};

// Reads the file open for reading at `descriptor` (positioned reads only; the offset is unused).
ProgramLinking ReadProgramLinking(int descriptor);

}  // namespace platform::posix
