/*
 * Decides whether a trusted program may be started by following everything it would bring in, and
 * returns the first reason to refuse it, or "". UntrustedLoad makes one LoadCheck. Its Program
 * method reopens the file for reading and parses it with ReadProgramLinking. A script goes to
 * Script, which checks the interpreter and, for env, to EnvProgram and FoundProgram. An ELF file
 * goes to Elf, which checks its loader, expands its search folders and hands each needed name to
 * Library; Loaded then parses each library found and goes back into Elf. Each step adds a phrase
 * to the chain, so a refusal reads as one sentence from the program to the file at fault. The
 * checked_ set lasts for the whole walk.
 */
#include "platform/posix/program_loads.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "platform/posix/file_descriptor.h"
#include "platform/posix/program_linking.h"
#include "platform/posix/system_call.h"
#include "platform/posix/trusted_lookup.h"

namespace platform::posix {
namespace {

// The kernel runs at most this many interpreters, one for the other.
constexpr int kMostInterpreters = 4;
// Counts distinct library names across the whole walk, not per object.
constexpr std::size_t kMostLibraries = 256;
// What env searches when PATH is unset, as the C library does.
constexpr const char* kDefaultSearchPath = "/bin:/usr/bin";

// When getcwd fails, for example because the path is longer than PATH_MAX, the result is an empty
// string.
std::string CurrentFolder() {
    char text[PATH_MAX];
    return ::getcwd(text, sizeof text) ? std::string(text) : std::string();
}

// Examples: "a/b" gives "a", "b" gives ".", and "/b" gives "/".
std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Examples: "x" with the current folder "/" gives "/x", and with "/home" it gives "/home/x".
std::string FromRoot(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    const std::string current = CurrentFolder();
    return (current == "/" ? "" : current) + "/" + path;
}

// Keeps empty parts, so "/bin::/usr/bin" split at ':' yields an empty middle entry; EnvProgram
// turns that entry into ".".
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t begin = 0;
    for (;;) {
        const std::size_t end = text.find(separator, begin);
        parts.push_back(
            text.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
        if (end == std::string::npos) return parts;
        begin = end + 1;
    }
}

// Splits at both spaces and tabs and drops the empty pieces: " a\tb  c" gives "a", "b", "c".
std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    for (const std::string& part : Split(text, ' ')) {
        for (const std::string& word : Split(part, '\t')) {
            if (!word.empty()) words.push_back(word);
        }
    }
    return words;
}

// The descriptor's file opened for reading through the descriptor itself, not its name.
FileDescriptor Readable(int descriptor, int& error) {
    // Opening /proc/self/fd/N reaches the file the descriptor already refers to, without resolving
    // its name again. O_NONBLOCK keeps the open from waiting on a FIFO. error receives the open's
    // errno, or 0.
    const std::string self = "/proc/self/fd/" + std::to_string(descriptor);
    const auto opened = RetryOnInterrupt(
        [&] { return ::open(self.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); });
    error = opened.error;
    return FileDescriptor(opened.Failed() ? -1 : opened.value);
}

// Made once per check. checked_ carries over between all the objects it visits, so the library cap
// and the one-time checking by name apply to the whole walk.
class LoadCheck {
  public:
    // `folder` is the program's folder from the root, its $ORIGIN.
    std::string Program(int descriptor, const std::string& shown, const std::string& folder,
                        const std::string& chain, int interpreters) {
        // When the file cannot be reopened for reading, the start is refused, and the message
        // suggests chmod on the path from the root.
        int error = 0;
        const FileDescriptor readable = Readable(descriptor, error);
        if (!readable.IsValid())
            return chain + "the file " + shown + " cannot be read to see what it loads (" +
                   std::strerror(error) + "); fix: chmod u+r " + FromRoot(shown);
        const ProgramLinking linking = ReadProgramLinking(readable.Get());
        // A file that cannot be read as its form says is refused, with the reader's reason added.
        if (!linking.error.empty()) return chain + "the file " + shown + " " + linking.error;
        if (linking.form == ProgramForm::kScript) return Script(linking, chain, interpreters);
        if (linking.form == ProgramForm::kElf) return Elf(linking, folder, {}, chain);
        // A file that is neither a script nor ELF names nothing further for this check to follow.
        return "";
    }

  private:
    // Checks the interpreter fully before looking at env's argument, since env itself must be
    // trusted before whatever it runs matters.
    std::string Script(const ProgramLinking& linking, const std::string& chain, int interpreters) {
        // interpreters grows by one at each nested interpreter. Scripts at levels 0 to 3 are
        // followed; a script reached at level 4 is refused.
        if (interpreters >= kMostInterpreters)
            return chain + "its interpreters run one another more than " +
                   std::to_string(kMostInterpreters) + " deep";
        const std::string& interpreter = linking.script_interpreter;
        const std::string told = chain + "its interpreter is " + interpreter + ", and ";
        TrustedLookup found = LookUpTrusted(interpreter);
        if (!found.reason.empty()) return told + found.reason;
        if (!found.file.IsValid()) return "";  // the start itself fails
        // Runs the interpreter through Program, so its loader, its libraries or its own
        // interpreter are checked in turn.
        if (std::string refused =
                Program(found.file.Get(), found.path, found.folder, told, interpreters + 1);
            !refused.empty())
            return refused;
        // Compares only the last path component: "/usr/bin/env" gives "env", and only then is the
        // argument followed.
        const std::size_t slash = interpreter.rfind('/');
        if (interpreter.substr(slash == std::string::npos ? 0 : slash + 1) != "env") return "";
        return EnvProgram(linking.script_argument, interpreter, chain, interpreters);
    }

    // What "#!/usr/bin/env ARGUMENT" runs: the first word that is no option and no assignment,
    // looked up on PATH. The kernel hands the argument over as one word; env -S splits it.
    std::string EnvProgram(const std::string& argument, const std::string& env,
                           const std::string& chain, int interpreters) {
        // Without -S, the kernel hands env the whole argument as one word, so "python3 -u" is
        // looked up as that one name. With -S the rest is split into words, and "-Spython3" gives
        // "python3" as well.
        std::vector<std::string> words{argument};
        if (argument.compare(0, 2, "-S") == 0) words = Words(argument.substr(2));
        // Starts from this process's PATH, which the started program also receives.
        const char* from_environment = std::getenv("PATH");
        std::string search = from_environment ? from_environment : kDefaultSearchPath;
        std::string name;
        for (const std::string& word : words) {
            // An option that clears the environment leaves env with no PATH, so the default search
            // applies to the words that follow.
            if (word == "-i" || word == "-" || word == "--ignore-environment") {
                search = kDefaultSearchPath;  // with no PATH left, env searches the default
                continue;
            }
            // Any other option stops the check with a refusal, since what env would run cannot be
            // worked out.
            if (!word.empty() && word[0] == '-')
                return chain + "its interpreter " + env + " is given the option " + word +
                       ", with which this check cannot tell what it runs; fix: name the "
                       "interpreter by its full path on the script's first line";
            // compare sees only the part before '=', so "PATH=/opt/bin" sets the search, while
            // "PATHX=1" and other assignments are skipped.
            if (const std::size_t equals = word.find('='); equals != std::string::npos) {
                if (word.compare(0, equals, "PATH") == 0) search = word.substr(equals + 1);
                continue;
            }
            name = word;
            break;
        }
        // An empty argument yields an empty word, which becomes an empty name, so nothing further
        // is checked.
        if (name.empty()) return "";
        const std::string told = chain + "its interpreter " + env + " runs " + name + ", ";
        // A name with a slash is used as written, with no search.
        if (name.find('/') != std::string::npos)
            return FoundProgram(LookUpTrusted(name), told, interpreters);
        // Folders are tried in PATH order; an empty entry stands for the current folder.
        for (std::string folder : Split(search, ':')) {
            if (folder.empty()) folder = ".";
            TrustedLookup found = LookUpTrusted(folder + "/" + name);
            // A reason in any folder tried ends the check, even in a folder that does not hold the
            // name.
            if (!found.reason.empty())
                return told + "looked for in " + folder + ", and " + found.reason;
            // A file that nobody may execute is skipped, so the search goes on to the next folder.
            struct stat status {};
            if (!found.file.IsValid() || ::fstat(found.file.Get(), &status) != 0 ||
                (status.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0)
                continue;  // env goes on to the next folder, and so does this search
            return FoundProgram(std::move(found), told, interpreters);
        }
        return "";
    }

    // The shared ending for a program that env runs: it counts as one more interpreter level and
    // is then checked as a program of its own.
    std::string FoundProgram(TrustedLookup found, const std::string& told, int interpreters) {
        if (!found.reason.empty()) return told + "and " + found.reason;
        if (!found.file.IsValid()) return "";
        return Program(found.file.Get(), found.path, found.folder,
                       told + "found at " + found.path + ", and ", interpreters + 1);
    }

    // `inherited`: the DT_RPATH folders of the objects that load this one, which the loader also
    // searches for an object that has no DT_RUNPATH.
    std::string Elf(const ProgramLinking& linking, const std::string& origin,
                    std::vector<std::string> inherited, const std::string& chain) {
        // The loader is checked for trust only; its own linking is not followed.
        if (!linking.elf_interpreter.empty()) {
            const TrustedLookup loader = LookUpTrusted(linking.elf_interpreter);
            if (!loader.reason.empty())
                return chain + "its loader is " + linking.elf_interpreter + ", and " +
                       loader.reason;
        }
        std::vector<std::string> search;
        // Every DT_RUNPATH or DT_RPATH entry is expanded; the first one that cannot be expanded
        // refuses the file.
        for (const std::string& entry : linking.search_path) {
            std::string folder;
            if (std::string refused = Expanded(entry, origin, folder); !refused.empty())
                return chain + refused;
            search.push_back(folder);
        }
        // With DT_RUNPATH, only those folders are searched, and nothing is passed down to the
        // libraries. Without it, the object's own DT_RPATH comes first, then the inherited
        // folders, and the combined list is passed down. Example: a program with RPATH [A] loads
        // L1, which has RPATH [B]; L1's libraries are then searched in [B, A].
        if (linking.has_run_path) {
            inherited.clear();
        } else {
            search.insert(search.end(), inherited.begin(), inherited.end());
            inherited = search;
        }
        // Libraries are checked in DT_NEEDED order, and the first refusal is returned.
        for (const std::string& name : linking.needed) {
            if (std::string refused = Library(name, search, inherited, chain); !refused.empty())
                return refused;
        }
        return "";
    }

    std::string Library(const std::string& name, const std::vector<std::string>& search,
                        const std::vector<std::string>& inherited, const std::string& chain) {
        // The name is recorded before the cap is tested, so the 257th distinct name is refused.
        if (!checked_.insert(name).second) return "";  // the loader loads a name once
        if (checked_.size() > kMostLibraries)
            return chain + "it loads more than " + std::to_string(kMostLibraries) + " libraries";
        const std::string told = chain + "it loads the library " + name + ", and ";
        // A name with a slash is found as written. Its $ORIGIN is its folder from the root.
        if (name.find('/') != std::string::npos)
            return Loaded(LookUpTrusted(name), FolderOf(FromRoot(name)), told, inherited);
        // The first folder whose lookup gives either a reason or a file ends the loop; a lookup
        // with neither moves on to the next folder.
        for (const std::string& folder : search) {
            TrustedLookup found = LookUpTrusted(folder + "/" + name);
            if (!found.reason.empty()) return told + found.reason;
            if (found.file.IsValid()) return Loaded(std::move(found), folder, told, inherited);
        }
        return "";  // found, if at all, by the loader's default search, in the system's folders
    }

    // `origin`: the folder in which the loader found the name, which it fills $ORIGIN in with
    // (a link there is not resolved for it).
    std::string Loaded(TrustedLookup found, const std::string& origin, const std::string& told,
                       const std::vector<std::string>& inherited) {
        // Gets the lookup's reason, or else the library's own linking. A lookup with neither a
        // reason nor a file ends here with no refusal.
        if (!found.reason.empty()) return told + found.reason;
        if (!found.file.IsValid()) return "";
        int error = 0;
        const FileDescriptor readable = Readable(found.file.Get(), error);
        if (!readable.IsValid()) return "";  // the loader cannot read it either
        const ProgramLinking linking = ReadProgramLinking(readable.Get());
        // A library that cannot be parsed as its form says is refused, with the reader's reason.
        if (!linking.error.empty()) return told + "the file " + found.path + " " + linking.error;
        // Libraries are handled like the program: origin is the folder the library was found in,
        // and the inherited folders come along.
        return Elf(linking, origin, inherited, told);
    }

    // A search folder with $ORIGIN filled in; a refusal for a token this check does not fill in.
    static std::string Expanded(const std::string& entry, const std::string& origin,
                                std::string& folder) {
        // Examples: "$ORIGIN/../lib" with origin "/opt/app/bin" gives "/opt/app/bin/../lib", and
        // "${ORIGIN}" works the same way. Any other '$', as in "$LIB", gives a refusal.
        folder.clear();
        for (std::size_t at = 0; at < entry.size();) {
            if (entry.compare(at, 7, "$ORIGIN") == 0) {
                folder += origin;
                at += 7;
            } else if (entry.compare(at, 9, "${ORIGIN}") == 0) {
                folder += origin;
                at += 9;
            } else if (entry[at] == '$') {
                return "its library search path " + entry +
                       " names a folder this check cannot fill in; fix: link it with a search path "
                       "that uses only $ORIGIN";
            } else {
                folder += entry[at++];
            }
        }
        // An empty entry stands for the current folder.
        if (folder.empty()) folder = ".";
        return "";
    }

    // The library names already visited, shared across the whole walk.
    std::set<std::string> checked_;
};

}  // namespace

// The program's folder from the root is its $ORIGIN. The walk starts with an empty chain and no
// interpreters counted.
std::string UntrustedLoad(int program, const std::string& path) {
    LoadCheck check;
    return check.Program(program, path, FolderOf(FromRoot(path)), "", 0);
}

}  // namespace platform::posix
