#pragma once
// What a program brings in when it starts, judged by the trust rule before it is started: a
// program another user cannot change still runs that user's code if it loads a library, or is run
// by an interpreter, that the other user can change.

#include <string>

namespace platform::posix {

// Why the trusted program open at `program` (O_PATH) may not be started, or "" when it may. Checked
// by posix::LookUpTrusted, as the loader or the kernel will find them:
// - an ELF file's interpreter, and the libraries it needs (transitively, at most 256) that lie in a
//   folder of its DT_RUNPATH or DT_RPATH ($ORIGIN as the loader fills it in), with every folder
//   searched before the one that holds the library;
// - a script's "#!" interpreter (what it needs likewise), and for "env NAME" the NAME that env
//   would find on PATH, every folder searched on the way.
// A library the loader finds by its default search, in the system's folders (/lib, /usr/lib and
// those of ld.so.conf), is outside this check, as is LD_LIBRARY_PATH, which is this user's own.
// `path` is the program's path from the current folder (or the root), whose folder is its $ORIGIN.
// A file that cannot be read or is malformed is refused, with the reason.
std::string UntrustedLoad(int program, const std::string& path);

}  // namespace platform::posix
