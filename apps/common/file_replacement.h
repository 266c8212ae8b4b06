#pragma once
// Writing a file whole under its name so that nothing planted at that name is followed and no
// reader ever sees a half-written file: the text goes to a new temporary file in the same folder,
// created with its final mode (and owner) before it holds anything, flushed to disk, and renamed
// over the name. A link at the name is replaced, never written through.

#include <string>
#include <string_view>

namespace apps {

struct FileReplacement {
    // The permission bits of the new file.
    unsigned mode = 0666;
    // False: the process's umask narrows `mode`, as for any new file. True: exactly `mode`, as for
    // a file that keeps the mode of the one it replaces.
    bool exact_mode = false;
    // POSIX: the owner and group the file is given before it holds anything; -1 keeps this
    // process's. A change the system refuses fails the write and leaves the name as it was.
    long long owner = -1;
    long long group = -1;
    // True: on disk before the name changes, so that a crash leaves the old file or the new one
    // whole. False for files worth less than a pause in the caller (a snapshot): still whole to
    // any reader, only not forced to disk.
    bool durable = true;
};

// False with `error` filled when the file could not be written; the name then holds what it held
// before and no temporary is left behind.
bool ReplaceWholeFile(const std::string& path, std::string_view contents, const FileReplacement& how, std::string& error);

// The temporary's name beside `name`: "<name>.<8 hexadecimal digits>.tmp".
bool IsReplacementTemporaryOf(std::string_view name, std::string_view candidate);

}  // namespace apps
